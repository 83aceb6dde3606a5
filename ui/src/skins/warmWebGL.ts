// The page's first WebGL context starts the browser's GPU side of WebGL (in software GL some
// hundred milliseconds, in one call that cannot be sliced). Made first in a worker, that start
// holds the worker's thread instead of the page's; where a worker cannot make one, nothing is
// gained and nothing lost.
import { windowShowsWebGL } from './webgl';

const WARM_WAIT_MS = 3000;

let warming: Promise<void> | undefined;

/** Resolves once a worker has made and given back a WebGL context, or could not (once per page). */
export function warmWebGL(): Promise<void> {
  return (warming ??= new Promise<void>((resolve) => {
    if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined' || !windowShowsWebGL()) return resolve();
    let worker: Worker;
    try {
      worker = new Worker(new URL('./warmWebGL.worker.ts', import.meta.url), { type: 'module' });
    } catch {
      return resolve();
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const done = () => {
      clearTimeout(timer);
      worker.terminate();
      resolve();
    };
    worker.onmessage = done;
    worker.onerror = done;
    timer = setTimeout(done, WARM_WAIT_MS);
  }));
}
