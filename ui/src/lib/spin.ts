// Spinners that may stay up for as long as a page is open (the Partners page waiting for a
// partner list that may never come) turn in steps on one shared timer. A CSS rotation makes
// the web view service an animation 60 times a second for as long as it shows, which on a
// software-drawn display costs a sixth of a core; six small repaints a second look the same
// to the eye and cost next to nothing. The timer stops while the page is hidden and while
// nothing spins; players who ask for reduced motion get a still spinner.

export const SPIN_TURN_MS = 1000;
export const SPIN_STEPS = 6;

const members = new Set<HTMLElement>();
let step = 0;
let timer: ReturnType<typeof setInterval> | undefined;
let watching = false;

const reducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

function paint(el: HTMLElement) {
  el.style.transform = reducedMotion() ? '' : `rotate(${(360 / SPIN_STEPS) * step}deg)`;
}

function tick() {
  step = (step + 1) % SPIN_STEPS;
  for (const el of members) paint(el);
}

function update() {
  const run = members.size > 0 && document.visibilityState !== 'hidden' && !reducedMotion();
  if (run && timer === undefined) timer = setInterval(tick, SPIN_TURN_MS / SPIN_STEPS);
  else if (!run && timer !== undefined) {
    clearInterval(timer);
    timer = undefined;
  }
}

function watch() {
  if (watching) return;
  watching = true;
  document.addEventListener('visibilitychange', update);
  if (typeof window.matchMedia === 'function') {
    window.matchMedia('(prefers-reduced-motion: reduce)').addEventListener?.('change', () => {
      for (const el of members) paint(el);
      update();
    });
  }
}

/** Turns `el` in steps; answers the function that stops it. */
export function spin(el: HTMLElement): () => void {
  watch();
  members.add(el);
  paint(el);
  update();
  return () => {
    if (!members.delete(el)) return;
    el.style.transform = '';
    update();
  };
}

/** Whether the shared timer runs (for tests). */
export function spinRunning(): boolean {
  return timer !== undefined;
}
