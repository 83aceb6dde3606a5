// Checks that a modal dialog holds the window, as a player meets it: its veil covers the whole
// window and lies over the top bar, a click there lands on the veil, the focus is inside, and
// Tab does not leave it.

/** Where the veil of `dialog` stands against the window and the top bar. */
export async function veilOver(dialog) {
  return dialog.evaluate(() => {
    const header = document.querySelector('header');
    const bar = header.getBoundingClientRect();
    const hit = document.elementFromPoint(bar.left + bar.width / 2, bar.top + bar.height / 2);
    // The layer of the window that the point belongs to: a child of the body.
    let veil = hit;
    while (veil?.parentElement && veil.parentElement !== document.body) veil = veil.parentElement;
    const v = veil?.getBoundingClientRect();
    return {
      covers: !!v && v.left <= 0 && v.top <= 0 && v.right >= innerWidth && v.bottom >= innerHeight,
      hitIsVeil: !!veil && veil.id !== 'root' && !header.contains(hit),
      size: v ? `${Math.round(v.width)}x${Math.round(v.height)}` : 'none',
    };
  });
}

/** Presses Tab `times` times; answers how many presses left the focus outside the dialog. */
export async function tabLeaks(page, dialog, times = 12) {
  let leaks = 0;
  for (let i = 0; i < times; i++) {
    await page.keyboard.press('Tab');
    if (!(await dialog.evaluate((d) => d.contains(document.activeElement)))) leaks++;
  }
  return leaks;
}

/** The whole check, reported through `check` under the dialog's name. */
export async function checkHoldsWindow(page, dialog, name, check) {
  const v = await veilOver(dialog);
  check(v.covers && v.hitIsVeil, `${name}: the veil covers the window (${v.size}) and takes a click over the top bar`);
  const focused = await dialog.evaluate((d) => d.contains(document.activeElement));
  const leaks = await tabLeaks(page, dialog);
  check(focused && leaks === 0, `${name}: it has the focus, and Tab stays inside (${leaks} of 12 presses left it)`);
}
