// What makes a page slow to scroll where the window paints in software: a large box with a
// blurred box-shadow (drawn again for every frame the page moves; the Settings cards' faint
// shadows took Settings from some 25 frames a second to under 5) and a large box that clips its
// contents to rounded corners. Evaluated in the page (the window's or Chromium's alike); answers
// a short description of each such element in the page area, the part that scrolls, when it
// scrolls at all. Small ones (a button's glow) cost little and are left alone.
export const COSTLY_PAINT = `(() => {
  const area = document.querySelector('[data-testid=page-area]');
  if (!area || area.scrollHeight <= area.clientHeight + 1) return [];
  const lengths = (shadow) => (shadow.replace(/[a-z-]+\\([^)]*\\)/g, '').match(/-?[\\d.]+px/g) ?? []).map(parseFloat);
  const found = [];
  for (const el of area.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (r.width * r.height < 40000) continue;
    const cs = getComputedStyle(el);
    const blurred = cs.boxShadow !== 'none' && cs.boxShadow.split(/,(?![^(]*\\))/).some((s) => (lengths(s)[2] ?? 0) > 0);
    const clipped = cs.overflow !== 'visible' && cs.borderRadius !== '0px' && el.childElementCount > 0;
    if (!blurred && !clipped) continue;
    const name = el.getAttribute('data-testid') ?? (el.tagName.toLowerCase() + '.' + String(el.className).split(' ').slice(0, 3).join('.'));
    found.push((blurred ? 'a blurred shadow' : 'a rounded clip') + ' on ' + name);
  }
  return [...new Set(found)];
})()`;
