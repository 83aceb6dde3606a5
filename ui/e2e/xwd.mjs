// Screen pictures for the window test: `xwd` dumps (ZPixmap, 24 or 32 bits per pixel, true
// colour) and PNG files read into RGB, written out as PNG, and compared block by block.
import { inflateSync } from 'node:zlib';
import { encodePng } from '../scripts/png.mjs';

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
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = y * bytesPerLine + x * bytes;
      let v = 0;
      for (let b = 0; b < bytes; b++) v += data[at + b] * 2 ** (8 * (byteOrder === 0 ? b : bytes - 1 - b));
      for (let c = 0; c < 3; c++) rgb[(y * width + x) * 3 + c] = Math.floor(v / 2 ** shifts[c]) & 0xff;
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

/** A PNG file (8-bit grey, RGB or RGBA, not interlaced: what browsers write) as { width, height, rgb }. */
export function readPng(buf) {
  let at = 8;
  let width = 0;
  let height = 0;
  let type = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const kind = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + len);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('png: only 8-bit, not interlaced');
      type = body[9];
    } else if (kind === 'IDAT') idat.push(body);
    else if (kind === 'IEND') break;
    at += 12 + len;
  }
  const channels = { 0: 1, 2: 3, 6: 4 }[type];
  if (!channels) throw new Error(`png: colour type ${type}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = rows.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else {
        const q = a + b - c;
        const [pa, pb, pc] = [Math.abs(q - a), Math.abs(q - b), Math.abs(q - c)];
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = (src[i] + p) & 0xff;
    }
  }
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0; i < width * height; i++)
    for (let c = 0; c < 3; c++) rgb[i * 3 + c] = rows[i * channels + (channels === 1 ? 0 : c)];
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
