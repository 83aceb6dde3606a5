// How the mod manager writes download counts and file sizes.

/** Short counts: 1.2M, 3.4K, 999. */
export function shortCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

/** File sizes: 1.2 MB, 3.4 KB, 12 B; nothing for an absent or zero size. */
export function fileSize(bytes: number | null | undefined): string {
  if (!bytes) return '';
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  if (bytes >= 1_000) return `${(bytes / 1_000).toFixed(1)} KB`;
  return `${bytes} B`;
}
