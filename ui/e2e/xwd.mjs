// Reads a screen dump of `xwd -root` (ZPixmap, 24 or 32 bits per pixel, true colour) into a PNG.
import { encodePng } from '../scripts/png.mjs';

export function xwdToPng(buf) {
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
  return encodePng(width, height, 3, rgb);
}
