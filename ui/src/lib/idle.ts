// Work that can wait until the window thread is free: after the frame that shows a page.
import { useEffect, type DependencyList } from 'react';

// The longest the work waits for an idle moment.
const IDLE_WAIT_MS = 2000;

/** Runs `work` once the window thread has nothing else to do (on the next task where idle callbacks are unknown). */
export function whenIdle(work: () => void): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(work, { timeout: IDLE_WAIT_MS });
    return () => window.cancelIdleCallback(id);
  }
  const id = setTimeout(work, 0);
  return () => clearTimeout(id);
}

// The longest work waits for a frame: a hidden window draws none.
export const FRAME_WAIT_MS = 100;

/**
 * Runs `work` once the next frame is on the screen. A page opened by a click is drawn in the
 * click's own task, its effects with it: the backend calls they start wait for this, so that
 * sending them does not hold the page's first frame.
 */
export function afterPaint(work: () => void): () => void {
  let done = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    if (done) return;
    done = true;
    work();
  };
  const backstop = setTimeout(run, FRAME_WAIT_MS);
  const frame = typeof window.requestAnimationFrame === 'function' ? window.requestAnimationFrame(() => (timer = setTimeout(run, 0))) : undefined;
  return () => {
    done = true;
    clearTimeout(backstop);
    clearTimeout(timer);
    if (frame !== undefined) window.cancelAnimationFrame(frame);
  };
}

/** An effect that starts after the frame it was committed with has been painted. */
export function usePaintedEffect(effect: () => void | (() => void), deps: DependencyList): void {
  useEffect(() => {
    let cleanup: void | (() => void);
    const cancel = afterPaint(() => {
      cleanup = effect();
    });
    return () => {
      cancel();
      cleanup?.();
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
}
