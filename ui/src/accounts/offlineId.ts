// Identifiers of offline accounts, derived from the player name alone so that adding the same
// name again finds the same record.

const PREFIX = 'OfflinePlayer:';

function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

function hex(bytes: ArrayLike<number>): string {
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += bytes[i].toString(16).padStart(2, '0');
  return out;
}

/** SHA-1 of a byte string; small enough to keep the identifier synchronous. */
export function sha1(message: Uint8Array): Uint8Array {
  const bitLength = message.length * 8;
  const padded = new Uint8Array((((message.length + 8) >> 6) + 1) << 6);
  padded.set(message);
  padded[message.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(bitLength / 2 ** 32));
  view.setUint32(padded.length - 4, bitLength >>> 0);
  const h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0];
  const w = new Uint32Array(80);
  const rotl = (x: number, n: number) => (x << n) | (x >>> (32 - n));
  for (let block = 0; block < padded.length; block += 64) {
    for (let i = 0; i < 16; i++) w[i] = view.getUint32(block + i * 4);
    for (let i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    let [a, b, c, d, e] = h;
    for (let i = 0; i < 80; i++) {
      let f: number;
      let k: number;
      if (i < 20) [f, k] = [(b & c) | (~b & d), 0x5a827999];
      else if (i < 40) [f, k] = [b ^ c ^ d, 0x6ed9eba1];
      else if (i < 60) [f, k] = [(b & c) | (b & d) | (c & d), 0x8f1bbcdc];
      else [f, k] = [b ^ c ^ d, 0xca62c1d6];
      const t = (rotl(a, 5) + f + e + k + w[i]) >>> 0;
      [e, d, c, b, a] = [d, c, rotl(b, 30) >>> 0, a, t];
    }
    h[0] = (h[0] + a) >>> 0;
    h[1] = (h[1] + b) >>> 0;
    h[2] = (h[2] + c) >>> 0;
    h[3] = (h[3] + d) >>> 0;
    h[4] = (h[4] + e) >>> 0;
  }
  const out = new Uint8Array(20);
  const ov = new DataView(out.buffer);
  h.forEach((v, i) => ov.setUint32(i * 4, v));
  return out;
}

/**
 * The offline identifier: a name-based UUID from the SHA-1 of "OfflinePlayer:" and the name, the
 * same one the backend's own account command makes. Two names would need a SHA-1 collision to
 * share it, where the older 32-bit hash below gave "AaPlayer" and "BBPlayer" one account.
 */
export function offlineUuid(username: string): string {
  const d = sha1(utf8(PREFIX + username)).slice(0, 16);
  d[6] = (d[6] & 0x0f) | 0x30;
  d[8] = (d[8] & 0x3f) | 0x80;
  const h = hex(d);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/**
 * The identifier that earlier versions stored: a 32-bit hash laid out in groups of 8, 4, 4, 1
 * and 8 digits. Still recognised, so that adding a name again finds its older record.
 */
export function legacyOfflineUuid(username: string): string {
  let hash = 0;
  for (const byte of utf8(PREFIX + username)) hash = (Math.imul(hash, 31) + byte) | 0;
  const h = Math.abs(hash).toString(16).padStart(8, '0');
  return `${h}-${h.slice(0, 4)}-3${h.slice(4, 7)}-${h.slice(7, 8)}-${h}`;
}

export const offlineAccountId = (username: string) => `offline-${offlineUuid(username)}`;
export const legacyOfflineAccountId = (username: string) => `offline-${legacyOfflineUuid(username)}`;
