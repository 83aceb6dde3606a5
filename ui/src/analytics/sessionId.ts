/** A session identifier: the time in milliseconds, a hyphen and up to 13 random base-36 digits. */
export function makeSessionId(now: number = Date.now()): string {
  return `${now}-${Math.random().toString(36).substring(2, 15)}`;
}
