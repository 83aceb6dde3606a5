// 3D viewers kept made while the page that shows them is away, so that the next visit takes the
// same viewer instead of making a new one: making one holds the page's thread for a while (its
// WebGL context, its shaders). One viewer per key; this module holds no 3D code of its own.

export interface KeptViewer {
  /** What the viewer was made for (its options): a mount asking for other options makes its own. */
  readonly made: string;
  dispose(): void;
}

const kept = new Map<string, KeptViewer>();

/** Leaves the viewer for the next mount under `key`; one kept before under that key is given up. */
export function keepViewer(key: string, viewer: KeptViewer): void {
  const old = kept.get(key);
  if (old && old !== viewer) old.dispose();
  kept.set(key, viewer);
}

/** The viewer kept under `key` if it was made for `made`; it is no longer kept. One made for other options is given up. */
export function takeViewer<V extends KeptViewer>(key: string, made: string): V | undefined {
  const v = kept.get(key);
  if (!v) return undefined;
  kept.delete(key);
  if (v.made === made) return v as V;
  v.dispose();
  return undefined;
}

/** Gives up the viewer kept under `key` (its WebGL context and textures), if any. */
export function releaseViewer(key: string): void {
  kept.get(key)?.dispose();
  kept.delete(key);
}
