// Draws the interface's pictures into public/. Everything here is our own artwork, made from
// shapes and a small pixel font; run `npm run pictures` after changing it and commit the output.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePng, rng } from './png.mjs';

const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');
mkdirSync(OUT, { recursive: true });

class Canvas {
  constructor(w, h, channels) {
    Object.assign(this, { w, h, channels, px: new Uint8Array(w * h * channels) });
  }
  set(x, y, [r, g, b, a = 255]) {
    if (x < 0 || y < 0 || x >= this.w || y >= this.h) return;
    const i = (y * this.w + x) * this.channels;
    if (this.channels === 4 && a < 255) {
      const da = this.px[i + 3] / 255;
      const sa = a / 255;
      const oa = sa + da * (1 - sa);
      const mix = (s, d) => (oa ? (s * sa + d * da * (1 - sa)) / oa : 0);
      this.px[i] = mix(r, this.px[i]);
      this.px[i + 1] = mix(g, this.px[i + 1]);
      this.px[i + 2] = mix(b, this.px[i + 2]);
      this.px[i + 3] = oa * 255;
      return;
    }
    this.px[i] = r;
    this.px[i + 1] = g;
    this.px[i + 2] = b;
    if (this.channels === 4) this.px[i + 3] = a;
  }
  rect(x0, y0, w, h, colour) {
    for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) this.set(x, y, typeof colour === 'function' ? colour(x, y) : colour);
  }
  /** Fills a convex or concave polygon by the even-odd rule. */
  poly(points, colour) {
    const ys = points.map((p) => p[1]);
    for (let y = Math.floor(Math.min(...ys)); y <= Math.ceil(Math.max(...ys)); y++) {
      const xs = [];
      for (let i = 0; i < points.length; i++) {
        const [ax, ay] = points[i];
        const [bx, by] = points[(i + 1) % points.length];
        if ((ay <= y + 0.5 && by > y + 0.5) || (by <= y + 0.5 && ay > y + 0.5)) xs.push(ax + ((y + 0.5 - ay) / (by - ay)) * (bx - ax));
      }
      xs.sort((a, b) => a - b);
      for (let k = 0; k + 1 < xs.length; k += 2) for (let x = Math.round(xs[k]); x < Math.round(xs[k + 1]); x++) this.set(x, y, colour);
    }
  }
  save(name) {
    writeFileSync(join(OUT, name), encodePng(this.w, this.h, this.channels, this.px));
    console.log('wrote', name);
  }
}

const lerp = (a, b, t) => a + (b - a) * t;
const mixRgb = (a, b, t) => a.map((v, i) => Math.round(lerp(v, b[i], Math.min(1, Math.max(0, t)))));

// The mark: a cut stone seen from the front, six facets around a lit top.
function drawMark(c, cx, cy, s, tint = false) {
  const P = (x, y) => [cx + x * s, cy + y * s];
  const top = P(0, -1), ur = P(0.866, -0.5), lr = P(0.866, 0.5), bot = P(0, 1), ll = P(-0.866, 0.5), ul = P(-0.866, -0.5);
  const core = [P(0, -0.42), P(0.36, -0.21), P(0.36, 0.21), P(0, 0.42), P(-0.36, 0.21), P(-0.36, -0.21)];
  const shades = tint
    ? [[255, 214, 170], [251, 146, 60], [234, 88, 12], [194, 65, 12], [249, 115, 22], [253, 186, 116]]
    : [[255, 255, 255], [243, 240, 236], [214, 206, 198], [190, 180, 170], [228, 222, 215], [250, 248, 245]];
  const outer = [top, ur, lr, bot, ll, ul];
  for (let i = 0; i < 6; i++) c.poly([outer[i], outer[(i + 1) % 6], core[(i + 1) % 6], core[i]], shades[i]);
  c.poly(core, tint ? [255, 237, 213] : [255, 255, 255]);
  // clearNotch cuts a notch on the right that turns the stone into a C.
}

function clearNotch(c, cx, cy, s) {
  for (let y = Math.round(cy - 0.12 * s); y < Math.round(cy + 0.12 * s); y++)
    for (let x = Math.round(cx + 0.2 * s); x < Math.round(cx + 0.95 * s); x++) {
      const i = (y * c.w + x) * c.channels;
      if (x >= 0 && x < c.w && y >= 0 && y < c.h) c.px.fill(0, i, i + c.channels);
    }
}

// favicon.png: the mark alone, on transparency.
{
  const c = new Canvas(358, 404, 4);
  drawMark(c, 179, 202, 178);
  clearNotch(c, 179, 202, 178);
  c.save('favicon.png');
}

// A 5×7 pixel font for the letters of the name.
const FONT = {
  C: ['01111', '10000', '10000', '10000', '10000', '10000', '01111'],
  O: ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
  R: ['11110', '10001', '10001', '11110', '10100', '10010', '10001'],
  V: ['10001', '10001', '10001', '10001', '01010', '01010', '00100'],
  A: ['01110', '10001', '10001', '11111', '10001', '10001', '10001'],
  L: ['10000', '10000', '10000', '10000', '10000', '10000', '11111'],
  I: ['11111', '00100', '00100', '00100', '00100', '00100', '11111'],
  T: ['11111', '00100', '00100', '00100', '00100', '00100', '00100'],
  H: ['10001', '10001', '10001', '11111', '10001', '10001', '10001'],
};

// Corvalith Logo.png: the mark and the name in block letters, white into orange. logo-442.png is
// the same at a fifth: the top bar shows it 40 px high (177 px wide), so this one serves up to
// 2.5 device pixels per CSS pixel and the large one, 4 MB decoded, is fetched only beyond that.
function drawLogo(k, name) {
  const c = new Canvas(Math.round(2212 * k), Math.round(500 * k), 4);
  drawMark(c, 230 * k, 250 * k, 215 * k, true);
  clearNotch(c, 230 * k, 250 * k, 215 * k);
  const word = 'CORVALITH';
  const cell = 30 * k;
  const x0 = 500 * k;
  const y0 = 250 * k - (7 * cell) / 2;
  const span = word.length * 6 * cell - cell;
  [...word].forEach((ch, n) => {
    FONT[ch].forEach((row, ry) =>
      [...row].forEach((bit, rx) => {
        if (bit !== '1') return;
        const x = x0 + (n * 6 + rx) * cell;
        const y = y0 + ry * cell;
        const t = (x - x0) / span;
        const colour = t < 0.5 ? mixRgb([255, 255, 255], [249, 115, 22], t * 2) : mixRgb([249, 115, 22], [251, 191, 36], (t - 0.5) * 2);
        c.rect(x, y, cell, cell, colour);
        // A darker lower edge where a stroke ends gives the letters some depth.
        const edge = Math.max(1, Math.round(6 * k));
        if (FONT[ch][ry + 1]?.[rx] !== '1') c.rect(x, y + cell - edge, cell, edge, mixRgb(colour, [0, 0, 0], 0.35));
      }),
    );
  });
  c.save(name);
}
drawLogo(1, 'Corvalith Logo.png');
drawLogo(0.2, 'logo-442.png');

// Banner1.png: a night over blocky hills, fading to black in its lower half. The picture spans
// the window's width and the web view keeps it decoded (4 bytes a pixel) for as long as it
// shows, so it is drawn twice: 2880 px wide for large or dense screens, Banner1-1440.png (7 MB
// less decoded) for windows up to 1440 device pixels wide (7200 px would be 108 MB).
function drawBanner(W, name) {
  const H = Math.round(W * 1504 / 2880);
  const S = W / 7200; // the scene is laid out on a 7200 px picture
  const c = new Canvas(W, H, 3);
  const rand = rng(7);
  const skyTop = [6, 8, 22], skyLow = [38, 22, 40], black = [0, 0, 0];
  for (let y = 0; y < H; y++) {
    const t = y / H;
    const base = t < 0.5 ? mixRgb(skyTop, skyLow, t / 0.5) : mixRgb(skyLow, black, (t - 0.5) / 0.35);
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 3;
      c.px[i] = base[0];
      c.px[i + 1] = base[1];
      c.px[i + 2] = base[2];
    }
  }
  for (let n = 0; n < 2600; n++) {
    const x = Math.floor(rand() * W), y = Math.floor(rand() * H * 0.45);
    const b = 140 + Math.floor(rand() * 115);
    const size = Math.max(1, Math.round((rand() < 0.1 ? 3 : 2) * W / 2880));
    c.rect(x, y, size, size, [b, b, Math.min(255, b + 20)]);
  }
  // A full moon with a faint halo and darker seas. The picture spans the window's width, so at
  // 1024 to 1280 px a picture row y shows at about y * 2.4 / 6 px: the moon stands clear below the top
  // bar. Under the page's dark veil a flat tile would read as a picture that failed to load; a
  // round, glowing moon still reads as the moon.
  const r = (v) => Math.round(v * S);
  const moon = { x: r(5380), y: r(1040), r: r(170), halo: r(470) };
  const seas = [[-40, -30, 62], [55, 45, 50], [-15, 90, 30]].map((s) => s.map(r));
  for (let y = moon.y - moon.halo; y <= moon.y + moon.halo; y++) {
    for (let x = moon.x - moon.halo; x <= moon.x + moon.halo; x++) {
      const d = Math.hypot(x - moon.x, y - moon.y);
      if (d > moon.halo) continue;
      const i = (y * W + x) * 3;
      const under = [c.px[i], c.px[i + 1], c.px[i + 2]];
      let col;
      if (d <= moon.r + 1) {
        // Lit from the upper left, with a darker rim.
        const lit = 1 - Math.hypot(x - (moon.x - r(70)), y - (moon.y - r(70))) / (moon.r * 2.6);
        const rim = 1 - 0.18 * Math.pow(d / moon.r, 4);
        // Soft-edged seas, a little darker than the highlands.
        const sea = Math.max(0, ...seas.map(([sx, sy, sr]) => Math.min(1, (sr - Math.hypot(x - moon.x - sx, y - moon.y - sy)) / r(14))));
        const face = mixRgb([250, 246, 228], [218, 212, 194], sea);
        col = face.map((v) => Math.round(v * (0.78 + 0.22 * lit) * rim));
        col = mixRgb(under, col, moon.r + 1 - d);
      } else {
        const glow = Math.pow(1 - (d - moon.r) / (moon.halo - moon.r), 2.4) * 0.4;
        col = mixRgb(under, [255, 238, 205], glow);
      }
      c.px[i] = col[0];
      c.px[i + 1] = col[1];
      c.px[i + 2] = col[2];
    }
  }
  // Three ranges of block hills, nearer ones darker, each block 32 px.
  const B = r(80);
  const ranges = [
    { base: r(1900), amp: r(420), colour: [34, 26, 46], freq: 0.0011 / S },
    { base: r(2250), amp: r(360), colour: [22, 16, 30], freq: 0.0017 / S },
    { base: r(2600), amp: r(300), colour: [10, 8, 14], freq: 0.0023 / S },
  ];
  for (const g of ranges) {
    for (let bx = 0; bx < W; bx += B) {
      const h = g.base - Math.round((Math.sin(bx * g.freq) * 0.6 + Math.sin(bx * g.freq * 2.7 + 1.3) * 0.4) * g.amp / B) * B;
      for (let y = Math.max(0, h); y < H; y++) {
        const fade = y > H * 0.6 ? Math.max(0, 1 - (y - H * 0.6) / (H * 0.25)) : 1;
        const col = g.colour.map((v) => Math.round(v * fade));
        for (let x = bx; x < Math.min(W, bx + B); x++) {
          const i = (y * W + x) * 3;
          c.px[i] = col[0];
          c.px[i + 1] = col[1];
          c.px[i + 2] = col[2];
        }
      }
      if (h < H) c.rect(bx, h, B, Math.max(2, r(6)), g.colour.map((v) => Math.min(255, v + 18)));
    }
  }
  c.save(name);
}
drawBanner(2880, 'Banner1.png');
drawBanner(1440, 'Banner1-1440.png');

// 3dbackground.png: an underground room of stone blocks, warm from a torch on the left.
{
  const W = 1334, H = 750;
  const c = new Canvas(W, H, 3);
  const rand = rng(11);
  const B = 46;
  const shade = new Map();
  const torch = { x: 330, y: 300 };
  const floorY = 560;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const bx = Math.floor(x / B), by = Math.floor(y / B);
      const key = bx * 1000 + by;
      if (!shade.has(key)) shade.set(key, 0.75 + rand() * 0.3);
      const edge = x % B === 0 || y % B === 0;
      const floor = y >= floorY;
      const stone = floor ? [70, 58, 48] : [96, 96, 100];
      const d = Math.hypot(x - torch.x, y - torch.y);
      const light = Math.max(0.12, 1.1 - d / 700);
      const warm = Math.max(0, 1 - d / 420);
      let col = stone.map((v) => v * shade.get(key) * light);
      col = [col[0] + 70 * warm, col[1] + 34 * warm, col[2] + 6 * warm];
      if (edge) col = col.map((v) => v * 0.7);
      const i = (y * W + x) * 3;
      c.px[i] = Math.min(255, col[0]);
      c.px[i + 1] = Math.min(255, col[1]);
      c.px[i + 2] = Math.min(255, col[2]);
    }
  }
  // Torch, a chest and a furnace as simple blocks.
  c.rect(torch.x - 6, torch.y, 12, 60, [110, 74, 40]);
  c.rect(torch.x - 10, torch.y - 20, 20, 20, [255, 200, 90]);
  c.rect(torch.x - 5, torch.y - 14, 10, 8, [255, 250, 210]);
  c.rect(760, floorY - 120, 150, 120, [128, 84, 40]);
  c.rect(760, floorY - 72, 150, 8, [60, 40, 20]);
  c.rect(826, floorY - 84, 18, 24, [190, 190, 190]);
  c.rect(980, floorY - 140, 140, 140, [88, 88, 92]);
  c.rect(1010, floorY - 70, 80, 40, [40, 30, 26]);
  c.rect(1020, floorY - 60, 60, 20, [240, 140, 40]);
  c.save('3dbackground.png');
}

// Skins in the usual 64×64 layout: our own default player and a second test player.
function drawSkin(c, look) {
  const { skin, hair, eyes, shirt, trim, pants, shoes } = look;
  // Head: top, bottom, right, front, left, back.
  c.rect(0, 0, 32, 16, skin);
  c.rect(8, 0, 8, 8, hair);
  c.rect(0, 8, 32, 2, hair);
  c.rect(24, 8, 8, 8, hair);
  c.rect(0, 8, 8, 5, hair);
  c.rect(16, 8, 8, 5, hair);
  c.rect(9, 12, 2, 1, [255, 255, 255]);
  c.rect(13, 12, 2, 1, [255, 255, 255]);
  c.rect(10, 12, 1, 1, eyes);
  c.rect(13, 12, 1, 1, eyes);
  c.rect(11, 14, 2, 1, look.mouth);
  // Body and arms.
  c.rect(16, 16, 24, 16, shirt);
  c.rect(20, 20, 8, 1, trim);
  c.rect(40, 16, 16, 16, shirt);
  c.rect(40, 28, 16, 4, skin);
  c.rect(44, 16, 8, 4, skin.map((v) => v - 10));
  c.rect(32, 48, 16, 16, shirt);
  c.rect(32, 60, 16, 4, skin);
  // Legs.
  c.rect(0, 16, 16, 16, pants);
  c.rect(0, 28, 16, 4, shoes);
  c.rect(16, 48, 16, 16, pants);
  c.rect(16, 60, 16, 4, shoes);
}

const DEFAULT_LOOK = {
  skin: [222, 178, 140], hair: [84, 52, 30], eyes: [40, 90, 160], mouth: [150, 90, 70],
  shirt: [28, 140, 132], trim: [249, 115, 22], pants: [46, 52, 90], shoes: [60, 60, 64],
};
{
  const c = new Canvas(64, 64, 4);
  drawSkin(c, DEFAULT_LOOK);
  c.save('steve.png');
  const h = new Canvas(128, 128, 4);
  for (let y = 0; y < 8; y++) for (let x = 0; x < 8; x++) {
    const i = ((8 + y) * 64 + 8 + x) * 4;
    h.rect(x * 16, y * 16, 16, 16, [c.px[i], c.px[i + 1], c.px[i + 2], c.px[i + 3]]);
  }
  h.save('head.png');
}
{
  const c = new Canvas(64, 64, 4);
  drawSkin(c, {
    skin: [190, 140, 110], hair: [20, 20, 24], eyes: [30, 120, 60], mouth: [120, 70, 60],
    shirt: [150, 40, 40], trim: [251, 191, 36], pants: [30, 30, 34], shoes: [90, 60, 40],
  });
  c.save('test_skin.png');
}
