/**
 * Waits until the page has drawn its latest change: no animation that has an end is still
 * running (the endless ones never end), then two frames. A wait on the page's state, so that a
 * busy machine only makes it longer.
 */
export async function settled(page) {
  await page.evaluate(
    () =>
      new Promise((done) => {
        const look = () => {
          const running = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity);
          if (running.length === 0) requestAnimationFrame(() => requestAnimationFrame(done));
          else Promise.all(running.map((a) => a.finished.catch(() => {}))).then(look);
        };
        look();
      }),
  );
}

/** The first line of a failure and the last lines of Playwright's call log, which say what a step waited on. */
export function failureLines(e) {
  const lines = String(e?.message ?? e).split('\n');
  const log = lines.indexOf('Call log:');
  const tail = log < 0 ? [] : lines.slice(log + 1).filter((l) => l.trim()).slice(-6);
  return [lines[0], ...tail.map((l) => `       ${l.trim()}`)].join('\n');
}
