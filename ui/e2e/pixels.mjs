// What the browser painted, read from its screenshots: a PNG decoder for Chromium's pictures
// (8-bit colour, not interlaced) and the checks built on it.
import { inflateSync } from 'node:zlib';

/** The pixels of a PNG as { width, height, channels, px }. */
export function decodePng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = { 2: 3, 6: 4 }[colour];
      if (depth !== 8 || !channels || interlace) throw new Error(`PNG form not read here (depth ${depth}, colour ${colour}, interlace ${interlace})`);
    } else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const px = new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? px[y * stride + x - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? px[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, channels, px };
}

/** The fill's colours: the orange to yellow of the theme, not the grey track nor the dark card. */
const warm = (r, g, b) => r > 150 && r - b > 80;

/**
 * A progress bar as it is painted: its track's width, the fill element's width, and how many
 * pixels of the track's middle row are painted in the fill's colours. Waits until the fill has
 * stopped moving (CSS transitions and script animations alike: two frames of the same width).
 */
export async function paintedBar(page, bar) {
  const fill = bar.locator('[data-testid=progress-fill], div').first();
  const width = () => fill.evaluate((f) => Math.round(f.getBoundingClientRect().width));
  // The value may move on while the picture is taken: take it again until the fill stood still.
  for (;;) {
    await fill.evaluate(
      (f) =>
        new Promise((done) => {
          let last = -1;
          const look = () => {
            const w = f.getBoundingClientRect().width;
            if (w === last && f.getAnimations().every((a) => a.playState !== 'running')) return done();
            last = w;
            requestAnimationFrame(() => requestAnimationFrame(look));
          };
          look();
        }),
    );
    const before = await width();
    const track = await bar.boundingBox();
    const shot = decodePng(await page.screenshot({ clip: track }));
    if ((await width()) !== before) continue;
    const y = Math.floor(shot.height / 2);
    let painted = 0;
    for (let x = 0; x < shot.width; x++) {
      const i = (y * shot.width + x) * shot.channels;
      if (warm(shot.px[i], shot.px[i + 1], shot.px[i + 2])) painted++;
    }
    return { trackWidth: Math.round(track.width), fillWidth: before, painted };
  }
}

/** Whether a bar is painted as wide as its fill element (give or take its rounded ends). */
export function fillIsPainted({ fillWidth, painted }) {
  return fillWidth > 4 && Math.abs(painted - fillWidth) <= Math.max(4, fillWidth * 0.1);
}

/**
 * Whether the page draws `chars` as glyphs of their own in its interface face, not as missing-glyph
 * boxes: the face `family` has been loaded by the page itself (it is fetched only for characters
 * on the screen), each character draws a different picture, and none draws the picture of a
 * character that no face has.
 */
export async function glyphsDrawn(page, family, chars) {
  return page.evaluate(
    async ({ family, chars }) => {
      // The faces the page asked for have come (a face that is still on its way draws nothing).
      await document.fonts.ready;
      const faces = [...document.fonts].filter((f) => f.family.replaceAll('"', '') === family);
      const ui = getComputedStyle(document.body).fontFamily;
      const draw = (text) => {
        const c = document.createElement('canvas');
        c.width = 64;
        c.height = 64;
        const g = c.getContext('2d');
        g.font = `40px ${ui}`;
        g.textBaseline = 'middle';
        g.fillStyle = '#fff';
        g.fillText(text, 4, 32);
        const d = g.getImageData(0, 0, 64, 64).data;
        let ink = 0;
        let sign = '';
        for (let i = 3; i < d.length; i += 4) {
          if (d[i] > 0) ink++;
          sign += d[i] > 127 ? '1' : '0';
        }
        return { ink, sign };
      };
      const box = draw('\u{10FFFD}').sign;
      const drawn = chars.map(draw);
      return {
        loaded: faces.some((f) => f.status === 'loaded'),
        distinct: new Set(drawn.map((d) => d.sign)).size === chars.length,
        boxes: drawn.filter((d) => d.sign === box).length,
        blank: drawn.filter((d) => d.ink === 0).length,
      };
    },
    { family, chars },
  );
}

export const glyphsOk = (g) => g.loaded && g.distinct && g.boxes === 0 && g.blank === 0;
