// The check of the extra JVM arguments before they are saved.

// These would replace the launcher's own class path or main jar.
const BLOCKED = new Set(['-cp', '-classpath', '-jar']);

export type ArgsCheck =
  { ok: true; text: string } | { ok: false; key: 'settings.javaArgsErrorMustStartWithDash' | 'settings.javaArgsErrorBlocked'; arg: string };

/** Splits at runs of white space; every piece must be a dash option the launch does not own. */
export function checkJavaArgs(input: string): ArgsCheck {
  const pieces = input
    .trim()
    .split(/\s+/)
    .filter((p) => p.length > 0);
  for (const arg of pieces) {
    if (!arg.startsWith('-')) return { ok: false, key: 'settings.javaArgsErrorMustStartWithDash', arg };
    if (BLOCKED.has(arg.toLowerCase())) return { ok: false, key: 'settings.javaArgsErrorBlocked', arg };
  }
  return { ok: true, text: pieces.join(' ') };
}
