// Screen pictures for the window test: `xwd` dumps (ZPixmap, 24 or 32 bits per pixel, true
// colour) and PNG files read into RGB, written out as PNG, and compared block by block.
import { encodePng } from '../scripts/png.mjs';
import { decodePng } from './pixels.mjs';

/** An `xwd` dump as { width, height, rgb }. */
export function readXwd(buf) {
  const be = (i) => buf.readUInt32BE(i * 4);
  const headerSize = be(0);
  const [width, height] = [be(4), be(5)];
  const byteOrder = be(7); // 0: least significant byte first
  const bitsPerPixel = be(11);
  const bytesPerLine = be(12);
  const masks = [be(14), be(15), be(16)];
  const ncolors = be(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits per pixel`);
  const data = buf.subarray(headerSize + ncolors * 12);
  const bytes = bitsPerPixel / 8;
  const shifts = masks.map((m) => Math.log2(m & -m));
  const rgb = new Uint8Array(width * height * 3);
  // Pictures are taken many times a second while the window starts: byte offsets, no arithmetic
  // per pixel beyond them where each colour is a whole byte of the pixel.
  const byteOf = (shift) => (byteOrder === 0 ? shift / 8 : bytes - 1 - shift / 8);
  if (shifts.every((s) => s % 8 === 0)) {
    const [r, g, b] = shifts.map(byteOf);
    for (let y = 0, o = 0; y < height; y++) {
      for (let at = y * bytesPerLine, end = at + width * bytes; at < end; at += bytes, o += 3) {
        rgb[o] = data[at + r];
        rgb[o + 1] = data[at + g];
        rgb[o + 2] = data[at + b];
      }
    }
    return { width, height, rgb };
  }
  const [rs, gs, bs] = shifts;
  for (let y = 0, o = 0; y < height; y++) {
    for (let x = 0, at = y * bytesPerLine; x < width; x++, at += bytes, o += 3) {
      let v = 0;
      for (let k = 0; k < bytes; k++) v = v * 256 + data[at + (byteOrder === 0 ? bytes - 1 - k : k)];
      rgb[o] = Math.floor(v / 2 ** rs) & 0xff;
      rgb[o + 1] = Math.floor(v / 2 ** gs) & 0xff;
      rgb[o + 2] = Math.floor(v / 2 ** bs) & 0xff;
    }
  }
  return { width, height, rgb };
}

export function xwdToPng(buf) {
  const p = readXwd(buf);
  return toPng(p);
}

export function toPng({ width, height, rgb }) {
  return encodePng(width, height, 3, rgb);
}

/** A PNG file (what browsers write) as { width, height, rgb }. */
export function readPng(buf) {
  const { width, height, channels, px } = decodePng(buf);
  if (channels === 3) return { width, height, rgb: px };
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0, o = 0; i < px.length; i += channels, o += 3) {
    rgb[o] = px[i];
    rgb[o + 1] = px[i + 1];
    rgb[o + 2] = px[i + 2];
  }
  return { width, height, rgb };
}

const inside = (x, y, r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;

/**
 * Compares two pictures of one size in blocks of `block` pixels: a block differs when the mean of
 * one of its colours differs by more than `tolerance` (of 255). Text drawn by two engines differs
 * at its edges, which a block's mean smooths away; a card, a heading or a page that is missing or
 * stale changes whole blocks. Blocks that touch a masked rectangle are left out.
 */
export function comparePictures(a, b, masks = [], { block = 8, tolerance = 24 } = {}) {
  if (a.width !== b.width || a.height !== b.height) throw new Error(`sizes differ: ${a.width}x${a.height} and ${b.width}x${b.height}`);
  const bw = Math.ceil(a.width / block);
  const bh = Math.ceil(a.height / block);
  const differs = new Uint8Array(bw * bh);
  let compared = 0;
  let differing = 0;
  for (let by = 0; by < bh; by++) {
    for (let bx = 0; bx < bw; bx++) {
      const cell = { x: bx * block, y: by * block, width: block, height: block };
      if (masks.some((m) => cell.x < m.x + m.width && cell.x + block > m.x && cell.y < m.y + m.height && cell.y + block > m.y)) {
        differs[by * bw + bx] = 2;
        continue;
      }
      const sums = [0, 0, 0, 0, 0, 0];
      let n = 0;
      for (let y = cell.y; y < Math.min(cell.y + block, a.height); y++) {
        for (let x = cell.x; x < Math.min(cell.x + block, a.width); x++) {
          const i = (y * a.width + x) * 3;
          for (let c = 0; c < 3; c++) {
            sums[c] += a.rgb[i + c];
            sums[3 + c] += b.rgb[i + c];
          }
          n++;
        }
      }
      compared++;
      if ([0, 1, 2].some((c) => Math.abs(sums[c] - sums[3 + c]) / n > tolerance)) {
        differs[by * bw + bx] = 1;
        differing++;
      }
    }
  }
  return { compared, differing, fraction: compared ? differing / compared : 0, differs, block, bw };
}

/** `a` with the differing blocks tinted red and the masked ones blue, for people. */
export function differencePicture(a, result) {
  const rgb = Uint8Array.from(a.rgb);
  const { differs, block, bw } = result;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const d = differs[Math.floor(y / block) * bw + Math.floor(x / block)];
      if (!d) continue;
      const i = (y * a.width + x) * 3;
      if (d === 1) rgb[i] = Math.max(rgb[i], 200);
      else rgb[i + 2] = Math.max(rgb[i + 2], 120);
    }
  }
  return toPng({ width: a.width, height: a.height, rgb });
}

/** Whether two pictures are the same outside `masks`. */
export function samePicture(a, b, masks = []) {
  if (a.width !== b.width || a.height !== b.height) return false;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const i = (y * a.width + x) * 3;
      if (a.rgb[i] === b.rgb[i] && a.rgb[i + 1] === b.rgb[i + 1] && a.rgb[i + 2] === b.rgb[i + 2]) continue;
      if (!masks.some((m) => inside(x, y, m))) return false;
    }
  }
  return true;
}
