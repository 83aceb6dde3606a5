// Work that can wait until the window thread is free: after the frame that shows a page.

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
