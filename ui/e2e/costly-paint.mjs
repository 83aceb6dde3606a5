// What makes a page slow to scroll where the window paints in software: a large box with a
// blurred box-shadow (drawn again for every frame the page moves; the Settings cards' faint
// shadows took Settings from some 25 frames a second to under 5), a large box that clips its
// contents to rounded corners, and a large rounded box with a border whose background or border
// lets the page behind show through (WebKit paints each such box into a layer of its own at every
// frame, so that its background does not bleed past the rounded border; with an opaque background
// and border it draws the background over the border instead). Evaluated in the page (the window's
// or Chromium's alike); answers a short description of each such element in the page area, the
// part that scrolls, when it scrolls at all. Small ones (a button's glow, a badge) cost little and
// are left alone.
export const COSTLY_PAINT = `(() => {
  const area = document.querySelector('[data-testid=page-area]');
  if (!area || area.scrollHeight <= area.clientHeight + 1) return [];
  const lengths = (shadow) => (shadow.replace(/[a-z-]+\\([^)]*\\)/g, '').match(/-?[\\d.]+px/g) ?? []).map(parseFloat);
  // A computed colour's alpha: rgba(r, g, b, a), or a colour function's "/ a" (oklab, oklch, color()).
  const alpha = (c) => {
    if (c === 'transparent') return 0;
    const m = /\\/\\s*([\\d.]+)(%?)\\s*\\)$/.exec(c) ?? /^rgba\\([^)]*,\\s*([\\d.]+)(%?)\\)$/.exec(c);
    return m ? parseFloat(m[1]) / (m[2] ? 100 : 1) : 1;
  };
  const sides = ['Top', 'Right', 'Bottom', 'Left'];
  const found = [];
  for (const el of area.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (r.width * r.height < 40000) continue;
    const cs = getComputedStyle(el);
    const blurred = cs.boxShadow !== 'none' && cs.boxShadow.split(/,(?![^(]*\\))/).some((s) => (lengths(s)[2] ?? 0) > 0);
    const rounded = cs.borderRadius !== '0px';
    const clipped = cs.overflow !== 'visible' && rounded && el.childElementCount > 0;
    const borders = sides.filter((s) => parseFloat(cs['border' + s + 'Width']) > 0 && cs['border' + s + 'Style'] !== 'none');
    const background = alpha(cs.backgroundColor) > 0 || cs.backgroundImage !== 'none';
    const seeThrough = alpha(cs.backgroundColor) < 1 || cs.backgroundImage !== 'none' || borders.some((s) => alpha(cs['border' + s + 'Color']) < 1);
    const layered = rounded && background && borders.length > 0 && seeThrough;
    if (!blurred && !clipped && !layered) continue;
    const name = el.getAttribute('data-testid') ?? (el.tagName.toLowerCase() + '.' + String(el.className).split(' ').slice(0, 3).join('.'));
    found.push((blurred ? 'a blurred shadow' : clipped ? 'a rounded clip' : 'a see-through rounded box with a border') + ' on ' + name);
  }
  return [...new Set(found)];
})()`;
