import { config } from './config';

export interface JavaLike {
  readonly majorVersion: number;
}

/** The numbers of a game version: the text before its first "-", split at ".". */
export function versionNumbers(version: string): number[] {
  return version
    .split('-')[0]
    .split('.')
    .map((p) => {
      const m = /^\d+/.exec(p);
      return m ? parseInt(m[0], 10) : 0;
    });
}

function parts(version: string) {
  const n = versionNumbers(version);
  return { count: n.length, major: n[0] ?? 0, minor: n[1] ?? 0, patch: n[2] ?? 0 };
}

export function requiredJavaMajor(version: string): number {
  const { count, major, minor, patch } = parts(version);
  if (count < 2) return 8;
  if (major >= 26) return 25;
  if (major !== 1 || minor >= 21 || (minor === 20 && patch >= 5)) return 21;
  if (minor >= 18) return 17;
  if (minor === 17) return 16;
  return 8;
}

export function isJavaCompatible(installation: JavaLike, version: string): boolean {
  const { major, minor } = parts(version);
  const need = requiredJavaMajor(version);
  // The old game versions break on anything newer than Java 8.
  if (major === 1 && minor < 9) return installation.majorVersion === need;
  return installation.majorVersion >= need;
}

export function supportsFabric(version: string): boolean {
  const { count, major, minor } = parts(version);
  if (count < 2) return false;
  if (major >= 26) return true;
  return major === 1 && minor >= 14;
}

export const hudSupportedVersions = ['1.21.1', '1.21.4', '1.21.11', '26.1.2'] as const;
export const neoforgeVersions = ['26.1.2', '1.21.11', '1.21.4', '1.21.1'] as const;

export function isHudSupported(version: string): boolean {
  return (hudSupportedVersions as readonly string[]).includes(version);
}

export function isNeoforgeSupported(version: string): boolean {
  return (neoforgeVersions as readonly string[]).includes(version);
}

export function hudModInfoUrl(version: string): string {
  return `${config.apiBase}/api/mods/corvalith/${version}`;
}
