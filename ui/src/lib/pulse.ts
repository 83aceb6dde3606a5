// Endless pulses (the footer's status dot, the "Dev" badge, glows) drawn cheaply: one timer for
// every pulsing element moves their opacity in a few steps per cycle. A CSS animation would
// make the web view render a frame 60 times a second for the life of the window, which on a
// software-drawn display costs a good part of a core; a few small repaints a second cost next to
// nothing. The timer stops while the page is hidden (the window minimised or in the tray), while
// nothing pulses, and for players who ask for reduced motion (their elements stay still).

export const PULSE_CYCLE_MS = 2000;
export const PULSE_STEPS = 6;

interface Member {
  low: number;
}

const members = new Map<HTMLElement, Member>();
let step = 0;
let timer: ReturnType<typeof setInterval> | undefined;
let watching = false;

const reducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** The opacity at `step` of a cycle: full at the start, `low` half-way, full again at the end. */
export function pulseLevel(at: number, low: number): number {
  const phase = (at % PULSE_STEPS) / PULSE_STEPS;
  return low + (1 - low) * (0.5 + 0.5 * Math.cos(2 * Math.PI * phase));
}

function paint(el: HTMLElement, m: Member) {
  el.style.opacity = reducedMotion() ? '' : String(Math.round(pulseLevel(step, m.low) * 1000) / 1000);
}

function tick() {
  step = (step + 1) % PULSE_STEPS;
  for (const [el, m] of members) paint(el, m);
}

function update() {
  const run = members.size > 0 && document.visibilityState !== 'hidden' && !reducedMotion();
  if (run && timer === undefined) {
    timer = setInterval(tick, PULSE_CYCLE_MS / PULSE_STEPS);
  } else if (!run && timer !== undefined) {
    clearInterval(timer);
    timer = undefined;
  }
  if (!run) for (const [el, m] of members) paint(el, m);
}

function watch() {
  if (watching) return;
  watching = true;
  document.addEventListener('visibilitychange', update);
  if (typeof window.matchMedia === 'function') {
    window.matchMedia('(prefers-reduced-motion: reduce)').addEventListener?.('change', update);
  }
}

/** Makes `el` pulse between full opacity and `low`; answers the function that stops it. */
export function pulse(el: HTMLElement, low = 0.5): () => void {
  watch();
  const m = { low };
  members.set(el, m);
  paint(el, m);
  update();
  return () => {
    if (members.get(el) !== m) return;
    members.delete(el);
    el.style.opacity = '';
    update();
  };
}

/** Whether the shared timer runs (for tests). */
export function pulseRunning(): boolean {
  return timer !== undefined;
}
