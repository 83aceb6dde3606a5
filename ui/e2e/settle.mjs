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
