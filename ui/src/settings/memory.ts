// The memory slider's range and its tick labels, from the machine's total memory.

export const MEMORY_MIN_MB = 1024;
export const MEMORY_STEP_MB = 512;

/** The slider's top: the whole GiB of the machine, never below 2 GiB. */
export function memoryMax(totalMb: number): number {
  return Math.max(2048, Math.floor(totalMb / 1024) * 1024);
}

export interface Tick {
  gb: number;
  /** Where the label stands, 0 (left end) to 1 (right end). */
  at: number;
}

function tickStep(n: number): number {
  const d = (n - 1) / 4;
  for (const s of [1, 2, 4, 8, 16]) if (d <= s) return s;
  return Math.ceil(d / 8) * 8;
}

/** 1 GB, then every step below the top, then the top itself (dropping a step label too close to it). */
export function memoryTicks(maxMb: number): Tick[] {
  const n = maxMb / 1024;
  const s = tickStep(n);
  const labels = [1];
  for (let k = s; k < n; k += s) if (k > 1) labels.push(k);
  if (labels[labels.length - 1] !== n) {
    if (labels.length >= 2 && n - labels[labels.length - 1] < 0.4 * s) labels.pop();
    labels.push(n);
  }
  return labels.map((gb, i) => ({
    gb,
    at: i === 0 ? 0 : i === labels.length - 1 ? 1 : (gb * 1024 - MEMORY_MIN_MB) / (maxMb - MEMORY_MIN_MB),
  }));
}

/** "3.0 GB" for 3072 MiB. */
export function gigabytes(mb: number): string {
  return `${(mb / 1024).toFixed(1)} GB`;
}
