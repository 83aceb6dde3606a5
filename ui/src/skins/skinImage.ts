// Skin pictures: where they are fetched from, how they are decoded, the drawn default skin and
// the face of a player head.
import { config } from '@/lib/config';
import { fetchRemoteBytes } from '@/services/files';

export const STEVE_URL = '/steve.png';

/**
 * Whether an address is on the game's texture server, judged by the host of the parsed address.
 * Those pictures come through the backend (the server sends no cross-origin headers); anything
 * that merely mentions the host elsewhere in its text stays with the web view and its policy.
 */
export function isTextureServerUrl(address: string, server: string = config.textureServer): boolean {
  try {
    const url = new URL(address);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname === new URL(server).hostname;
  } catch {
    return false;
  }
}

async function decode(blob: Blob, address: string): Promise<HTMLImageElement> {
  const objectUrl = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = objectUrl;
    await img.decode();
    return img;
  } catch (e) {
    throw new Error(`Failed to decode image: ${address} - ${e instanceof Error ? e.message : String(e)}`);
  } finally {
    URL.revokeObjectURL(objectUrl);
  }
}

async function pictureBytes(address: string): Promise<Blob> {
  if (isTextureServerUrl(address)) {
    const bytes = await fetchRemoteBytes(address);
    return new Blob([new Uint8Array(bytes)], { type: 'image/png' });
  }
  const res = await fetch(address);
  if (res.status < 200 || res.status > 299) throw new Error(`HTTP ${res.status} loading ${address}`);
  return res.blob();
}

/** A decoded skin or cape picture. */
export async function loadSkinImage(address: string): Promise<HTMLImageElement> {
  return decode(await pictureBytes(address), address);
}

/** A picture loaded as an element with anonymous cross-origin loading. */
export function loadImageElement(address: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Failed to load skin image'));
    img.src = address;
  });
}

/** A player head's source: the texture server through the backend, anything else as an element. */
export function loadHeadSource(address: string): Promise<HTMLImageElement> {
  return isTextureServerUrl(address) ? loadSkinImage(address) : loadImageElement(address);
}

type Rect = readonly [number, number, number, number];

// The default skin as rectangles over a transparent 64×64 picture, later ones on top.
export const DEFAULT_SKIN: readonly { rgb: readonly [number, number, number]; rects: readonly Rect[] }[] = [
  { rgb: [67, 50, 32], rects: [[0, 0, 32, 16]] },
  {
    rgb: [196, 144, 90],
    rects: [
      [8, 8, 8, 8],
      [1, 9, 6, 6],
      [17, 9, 6, 6],
    ],
  },
  {
    rgb: [255, 255, 255],
    rects: [
      [9, 11, 2, 1],
      [13, 11, 2, 1],
    ],
  },
  {
    rgb: [63, 42, 30],
    rects: [
      [10, 11, 1, 1],
      [14, 11, 1, 1],
    ],
  },
  { rgb: [60, 188, 252], rects: [[16, 16, 24, 16]] },
  { rgb: [196, 144, 90], rects: [[40, 16, 16, 16]] },
  {
    rgb: [43, 31, 122],
    rects: [
      [0, 16, 16, 16],
      [16, 48, 16, 16],
    ],
  },
  { rgb: [196, 144, 90], rects: [[32, 48, 16, 16]] },
];

/** The last fall-back skin: drawn, so it needs no file. */
export function drawDefaultSkin(): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  if (!ctx) return canvas;
  for (const { rgb, rects } of DEFAULT_SKIN) {
    ctx.fillStyle = `rgb(${rgb.join(', ')})`;
    for (const [x, y, w, h] of rects) ctx.fillRect(x, y, w, h);
  }
  return canvas;
}

/** Whether the hat square (RGBA pixels) has any pixel that is not fully opaque. */
export function hatIsLayer(rgba: ArrayLike<number>): boolean {
  for (let i = 3; i < rgba.length; i += 4) if (rgba[i] < 255) return true;
  return false;
}

/** Makes every pixel of RGBA data fully opaque, in place. */
export function makeOpaque(rgba: { [i: number]: number; length: number }): void {
  for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
}

/**
 * Draws the face of a skin onto a size × size canvas: the face square, made opaque, then the hat
 * square over it unless every hat pixel is opaque (older skins fill the hat area solid).
 */
export function drawHead(target: HTMLCanvasElement, skin: CanvasImageSource, size: number): void {
  const out = target.getContext('2d');
  if (!out) return;
  const face = document.createElement('canvas');
  face.width = size;
  face.height = size;
  const ctx = face.getContext('2d', { willReadFrequently: true });
  if (!ctx) return;
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(skin, 8, 8, 8, 8, 0, 0, size, size);
  const pixels = ctx.getImageData(0, 0, size, size);
  makeOpaque(pixels.data);
  ctx.putImageData(pixels, 0, 0);
  const hat = document.createElement('canvas');
  hat.width = 8;
  hat.height = 8;
  const hctx = hat.getContext('2d', { willReadFrequently: true });
  if (hctx) {
    hctx.drawImage(skin, 40, 8, 8, 8, 0, 0, 8, 8);
    if (hatIsLayer(hctx.getImageData(0, 0, 8, 8).data)) ctx.drawImage(hat, 0, 0, 8, 8, 0, 0, size, size);
  }
  out.imageSmoothingEnabled = false;
  out.clearRect(0, 0, size, size);
  out.drawImage(face, 0, 0);
}

export type SkinPicture = HTMLImageElement | HTMLCanvasElement;

/**
 * The first skin of a list that loads, then the default skin file, then the drawn default skin;
 * `log` hears which one it was. Never fails.
 */
export async function firstSkin(addresses: readonly (string | null | undefined)[], log?: (line: string) => void): Promise<SkinPicture> {
  for (const address of addresses) {
    if (!address) continue;
    try {
      const img = await loadSkinImage(address);
      log?.(`Loaded skin ${address}`);
      return img;
    } catch (e) {
      log?.(`Failed to load skin ${address}: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  try {
    const img = await loadImageElement(STEVE_URL);
    log?.('Using steve.png fallback');
    return img;
  } catch {
    log?.('Using canvas Steve fallback');
    return drawDefaultSkin();
  }
}

/** The first cape of a list that loads, or none. */
export async function firstCape(addresses: readonly (string | null | undefined)[], log?: (line: string) => void): Promise<HTMLImageElement | null> {
  for (const address of addresses) {
    if (!address) continue;
    try {
      return await loadSkinImage(address);
    } catch (e) {
      log?.(`Failed to load cape ${address}: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  return null;
}

// Front faces of the model on a 16 × 32 grid: [source x, y, w, h, target x, y]. Skins of half
// height (64 × 32) have no left limbs of their own and show the right ones there.
const FRONT: readonly (readonly [number, number, number, number, number, number])[] = [
  [8, 8, 8, 8, 4, 0],
  [20, 20, 8, 12, 4, 8],
  [44, 20, 4, 12, 0, 8],
  [4, 20, 4, 12, 4, 20],
];
const FRONT_LEFT_NEW: typeof FRONT = [
  [36, 52, 4, 12, 12, 8],
  [20, 52, 4, 12, 8, 20],
];
const FRONT_LEFT_OLD: typeof FRONT = [
  [44, 20, 4, 12, 12, 8],
  [4, 20, 4, 12, 8, 20],
];
const OVERLAY: typeof FRONT = [
  [40, 8, 8, 8, 4, 0],
  [20, 36, 8, 12, 4, 8],
  [44, 36, 4, 12, 0, 8],
  [52, 52, 4, 12, 12, 8],
  [4, 36, 4, 12, 4, 20],
  [4, 52, 4, 12, 8, 20],
];

/** The player seen from the front, flat: the picture shown where no 3D view can be made. */
export function drawFlatSkin(target: HTMLCanvasElement, skin: SkinPicture): void {
  const ctx = target.getContext('2d');
  if (!ctx) return;
  const scale = Math.max(1, Math.floor(Math.min(target.width / 16, target.height / 32)));
  const ox = Math.floor((target.width - 16 * scale) / 2);
  const oy = Math.floor((target.height - 32 * scale) / 2);
  const modern = skin.height >= skin.width;
  ctx.imageSmoothingEnabled = false;
  ctx.clearRect(0, 0, target.width, target.height);
  const parts = [...FRONT, ...(modern ? FRONT_LEFT_NEW : FRONT_LEFT_OLD), ...(modern ? OVERLAY : OVERLAY.slice(0, 1))];
  for (const [sx, sy, w, h, tx, ty] of parts) ctx.drawImage(skin, sx, sy, w, h, ox + tx * scale, oy + ty * scale, w * scale, h * scale);
}
