// The profile editor's form and the rules around it, free of any view.
import {
  DEFAULT_LOADER,
  LOADERS,
  javaRuleOf,
  loaderOf,
  ownJavaOf,
  plainLoaderFor,
  storedLoader,
  type JavaRule,
  type LoaderId,
  type OwnJava,
} from '@/lib/loaders';
import { hudSupportedVersions, isHudSupported, versionNumbers } from '@/lib/versions';
import type { Profile, Settings, VersionInfo as VersionEntry, VersionManifest } from '@/bridge/commandMap.generated';

export const MAX_PROFILES = 20;
export const DEFAULT_TOTAL_MEMORY_MB = 16384;

export { versionSupportsLoaderMods } from '@/lib/loaders';

export interface ProfileForm {
  name: string;
  accountId: string;
  version: string;
  memory: number;
  javaPath: string;
  modLoader: string;
  modPreset: string;
  importMinecraftSettings: boolean;
}

export type EditorTab = 'basic' | 'performance' | 'mods';

/** Keeps only a-z, A-Z, 0-9, ".", "_" and "-"; a run of periods at the end becomes one. */
/**
 * The name field's pattern. The engine compiles a pattern with the `v` flag, under which a bare
 * "-" between two members of a class is refused, so it is escaped.
 */
export const NAME_PATTERN = '[a-zA-Z0-9._\\-]+';

export function sanitizeName(text: string): string {
  return text.replace(/[^a-zA-Z0-9._-]/g, '').replace(/\.{2,}$/, '.');
}

/** The Java rule the form's loader has on its version, and the runtime it picks. */
export function formJava(f: Pick<ProfileForm, 'version' | 'modLoader'>): { loader: LoaderId; rule: JavaRule; own: OwnJava } | undefined {
  const rule = javaRuleOf(f.modLoader, f.version);
  return rule && { loader: f.modLoader as LoaderId, rule, own: ownJavaOf(rule, f.version) };
}

/** The value the version choice shows for the form. */
export function versionLabel(f: Pick<ProfileForm, 'version' | 'modLoader'>): string {
  const row = loaderOf(f.modLoader);
  if (row?.ownVersion && f.version === row.ownVersion.version) return row.ownVersion.label;
  if (row?.versionSuffix) return `${f.version}${row.versionSuffix}`;
  return f.version;
}

const dashed = (version: string) => version.replace(/\./g, '-');

/** A staging identifier for mods installed before their profile exists. */
export function stagingId(now: number = Date.now(), random: number = Math.random()): string {
  return `temp-${now}-${random.toString(36).slice(2, 8).padEnd(6, '0')}`;
}

function atLeast161(id: string): boolean {
  const head = id.split('-')[0];
  if (!/^\d+\.\d+(\.\d+)?/.test(head)) return false;
  const [major = 0, minor = 0, patch = 0] = versionNumbers(head);
  return major > 1 || (major === 1 && minor > 6) || (major === 1 && minor === 6 && patch >= 1);
}

/** The versions the editor offers: recommended (HUD-supported) and the others. */
export function offeredVersions(manifest: VersionManifest | null, showSnapshots: boolean): { recommended: VersionEntry[]; others: VersionEntry[] } {
  const all = (manifest?.versions ?? []).filter((v) => (showSnapshots || v.type === 'release') && atLeast161(v.id));
  return { recommended: all.filter((v) => isHudSupported(v.id)), others: all.filter((v) => !isHudSupported(v.id)) };
}

export function newProfileForm(settings: Settings | null, profileCount: number): ProfileForm {
  const version = hudSupportedVersions[hudSupportedVersions.length - 1];
  return {
    name: profileCount === 0 ? dashed(version) : '',
    accountId: 'default',
    version,
    memory: settings?.defaultMemory || 3072,
    javaPath: settings?.javaPath || 'auto',
    modLoader: DEFAULT_LOADER,
    modPreset: 'visual',
    importMinecraftSettings: true,
  };
}

export function editForm(p: Profile): ProfileForm {
  return {
    name: p.name,
    accountId: p.accountId || 'default',
    version: p.version,
    memory: p.memory,
    javaPath: p.javaPath || 'auto',
    modLoader: storedLoader(p.modLoader),
    modPreset: p.modPreset || 'none',
    importMinecraftSettings: false,
  };
}

/** The paths of the launcher's own runtimes that a loader's rule picks, once known. */
export interface JavaPaths {
  java8: string | null;
  neoforgeJdk: string | null;
  neoforgeJdk21: string | null;
}

export type RuntimeDownload = OwnJava['runtime'];

const pathOf = { java8: 'java8', neoforge: 'neoforgeJdk', neoforge21: 'neoforgeJdk21' } as const satisfies Record<RuntimeDownload, keyof JavaPaths>;

/** The form after choosing a version label, and the runtime to download for it, if any. */
export function chooseVersion(form: ProfileForm, label: string, java: JavaPaths): { form: ProfileForm; download: RuntimeDownload | null } {
  if (label === versionLabel(form)) return { form, download: null };
  const auto = form.name.trim() === '' || form.name === dashed(form.version);
  const name = (n: string) => (auto ? n : form.name);
  for (const row of Object.values(LOADERS)) {
    const suffix = row.versionSuffix && label.endsWith(row.versionSuffix) ? row.versionSuffix : undefined;
    if (!suffix && label !== row.ownVersion?.label) continue;
    const version = suffix ? label.slice(0, -suffix.length) : row.ownVersion!.version;
    const own = row.java && ownJavaOf(row.java, version);
    const path = own ? java[pathOf[own.runtime]] : null;
    return {
      form: {
        ...form,
        name: name(suffix ? `${dashed(version)}${suffix}` : row.ownVersion!.name),
        version,
        modLoader: row.id,
        modPreset: 'none',
        javaPath: own ? (path ?? 'auto') : form.javaPath,
      },
      download: own && !path ? own.runtime : null,
    };
  }
  const hud = isHudSupported(label);
  const leavingOwnRuntime = !!formJava(form);
  return {
    form: {
      ...form,
      name: name(dashed(label)),
      version: label,
      modLoader: plainLoaderFor(label),
      modPreset: hud ? 'visual' : 'none',
      javaPath: leavingOwnRuntime ? 'auto' : form.javaPath,
    },
    download: null,
  };
}

/** The slider's top: the larger of 2 GiB and the total memory rounded down to whole GiB. */
export function memoryMax(totalMb: number): number {
  return Math.max(2048, Math.floor(totalMb / 1024) * 1024);
}

export function recommendedMemory(totalMb: number): number {
  return totalMb <= 4096 ? 2048 : 3072;
}

export interface MemoryTick {
  gb: number;
  /** 0 to 1 along the slider. */
  position: number;
  recommended: boolean;
}

export function memoryTicks(totalMb: number): MemoryTick[] {
  const max = memoryMax(totalMb);
  const g = max / 1024;
  const u = (g - 1) / 4;
  const step = u <= 1 ? 1 : u <= 2 ? 2 : u <= 4 ? 4 : u <= 8 ? 8 : u <= 16 ? 16 : Math.ceil(u / 8) * 8;
  const values = [1];
  for (let n = step; n < g; n += step) if (n > 1) values.push(n);
  if (values.length > 1 && g - values[values.length - 1] < 0.4 * step) values.pop();
  values.push(g);
  const rec = recommendedMemory(totalMb) / 1024;
  return values.map((gb, i) => ({
    gb,
    position: i === values.length - 1 ? 1 : (gb * 1024 - 1024) / (max - 1024),
    recommended: gb === rec,
  }));
}
