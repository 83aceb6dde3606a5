// What the Java card derives from the settings store on every render.
import type { BundledJavaStatus, JavaInstallation } from '@/bridge/commandMap.generated';

export interface JavaFacts {
  javaInstallations: readonly JavaInstallation[];
  bundledJavaPath: string | null;
  bundledJavaInfo: BundledJavaStatus | null;
  bundledJava8Path: string | null;
  bundledNeoForgeJdkPath: string | null;
  bundledNeoForgeJdk21Path: string | null;
}

/** The launcher's own main runtime is known and installed. */
export function ownRuntimeReady(f: Pick<JavaFacts, 'bundledJavaPath' | 'bundledJavaInfo'>): boolean {
  return !!f.bundledJavaPath && f.bundledJavaInfo?.installed === true;
}

/** The installation the choice stands for: the first of the list for "auto". */
export function selectedInstallation(javaPath: string, list: readonly JavaInstallation[]): JavaInstallation | null {
  if (javaPath === 'auto') return list[0] ?? null;
  return list.find((j) => j.path === javaPath) ?? null;
}

/** A path the player chose that is not among the detected installations. */
export function isCustomPath(javaPath: string, list: readonly JavaInstallation[]): boolean {
  return javaPath !== 'auto' && !list.some((j) => j.path === javaPath);
}

/** The last component of a path, after the last "/" or "\". */
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The launcher's own runtimes other than the main one, marked in the list with the accent icon. */
export function isOwnRuntime(path: string, f: JavaFacts): boolean {
  return path === f.bundledJava8Path || path === f.bundledNeoForgeJdkPath || path === f.bundledNeoForgeJdk21Path;
}

/** The major version the "auto" entry names for the own runtime: 25 when the check gave none. */
export function bundledMajor(info: BundledJavaStatus | null): number {
  return info?.majorVersion || 25;
}
