import { setNonce } from 'get-nonce';

let cached: string | undefined;

/**
 * The nonce that the server put on the entry page's style elements. Style elements made at run
 * time must carry it, or the served policy refuses them.
 */
export function styleNonce(): string | undefined {
  if (cached !== undefined) return cached || undefined;
  const el = typeof document === 'undefined' ? null : document.querySelector<HTMLStyleElement>('style[nonce]');
  // The engine hides the attribute's value once the page has loaded; the property keeps it.
  cached = el?.nonce || el?.getAttribute('nonce') || '';
  return cached || undefined;
}

/** Hands the nonce to the libraries that add style elements of their own (scroll locking). */
export function shareStyleNonce(): void {
  const n = styleNonce();
  if (n) setNonce(n);
}
