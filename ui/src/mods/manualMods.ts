/** The mod name a JAR's file name suggests: sodium-fabric-0.5.11.jar gives sodium-fabric. */
export function modNameOfFile(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? path;
  const stem = file.replace('.jar', '');
  const name = stem
    .split('-')
    .filter((piece) => !/^\d/.test(piece))
    .join('-');
  return name || file;
}

/** The file name of a chosen path (after its last "/" or backslash). */
export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).pop() || path;
}

// A notice lists this many files; the rest are counted.
const LISTED_FAILURES = 5;

/** The notice of files that could not be added: their count, then each file with its reason. */
export function manualFailureText(failed: readonly { file: string; reason: string }[]): string {
  const lines = failed.slice(0, LISTED_FAILURES).map((f) => `${f.file}: ${f.reason}`);
  if (failed.length > LISTED_FAILURES) lines.push(`and ${failed.length - LISTED_FAILURES} more`);
  return [`${failed.length} mod(s) failed to install`, ...lines].join('\n');
}

/**
 * A recorded mod's name and version as its card shows them. A catalogue mod is named after its
 * release ("Sodium 0.5.11"); the version, shown under the name, is not repeated in it.
 */
export function modDisplay(mod: { name: string; version: string }): { title: string; version: string } {
  const version = mod.version.trim();
  let title = mod.name.trim();
  if (version && title.length > version.length && title.toLowerCase().endsWith(version.toLowerCase())) {
    const stem = title.slice(0, title.length - version.length).replace(/[\s\-_:]+v?$/i, '');
    if (stem) title = stem;
  }
  return { title, version };
}
