// The profile editor's form and the rules around it, free of any view.
import { DEFAULT_LOADER, LOADERS, loaderOf, storedLoader } from '@/lib/loaders';
import { hudSupportedVersions, isHudSupported, versionNumbers } from '@/lib/versions';
import type { Profile, Settings, VersionInfo as VersionEntry, VersionManifest } from '@/bridge/commandMap.generated';

export const MAX_PROFILES = 20;
export const DEFAULT_TOTAL_MEMORY_MB = 16384;
const forge = LOADERS.forge;
const neoforge = LOADERS.neoforge;
const forgeVersion = forge.ownVersion!;
export const FORGE_LABEL = forgeVersion.label;
export const NEOFORGE_SUFFIX = neoforge.versionSuffix!;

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

export const isForge189 = (f: Pick<ProfileForm, 'version' | 'modLoader'>) => f.version === forgeVersion.version && f.modLoader === forge.id;
export const isNeoForgeOnSupported = (f: Pick<ProfileForm, 'version' | 'modLoader'>) =>
  f.modLoader === neoforge.id && neoforge.takesMods(f.version);
/** NeoForge on 26.x needs the JDK 25; the older versions the JDK 21. */
export const wantsNewNeoForgeJdk = (version: string) => version.startsWith('2');

/** The value the version choice shows for the form. */
export function versionLabel(f: Pick<ProfileForm, 'version' | 'modLoader'>): string {
  if (isForge189(f)) return FORGE_LABEL;
  const suffix = loaderOf(f.modLoader)?.versionSuffix;
  if (suffix) return `${f.version}${suffix}`;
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

export interface JavaPaths {
  java8: string | null;
  neoforgeJdk: string | null;
  neoforgeJdk21: string | null;
}

export type RuntimeDownload = 'java8' | 'neoforge' | 'neoforge21';

/** The form after choosing a version label, and the runtime to download for it, if any. */
export function chooseVersion(form: ProfileForm, label: string, java: JavaPaths): { form: ProfileForm; download: RuntimeDownload | null } {
  if (label === versionLabel(form)) return { form, download: null };
  const auto = form.name.trim() === '' || form.name === dashed(form.version);
  const name = (n: string) => (auto ? n : form.name);
  if (label.endsWith(NEOFORGE_SUFFIX)) {
    const version = label.slice(0, -NEOFORGE_SUFFIX.length);
    const fresh = wantsNewNeoForgeJdk(version);
    const jdk = fresh ? java.neoforgeJdk : java.neoforgeJdk21;
    return {
      form: { ...form, name: name(`${dashed(version)}${NEOFORGE_SUFFIX}`), version, modLoader: neoforge.id, modPreset: 'none', javaPath: jdk ?? 'auto' },
      download: jdk ? null : fresh ? 'neoforge' : 'neoforge21',
    };
  }
  if (label === FORGE_LABEL) {
    return {
      form: { ...form, name: name('1-8-9-forge'), version: forgeVersion.version, modLoader: forge.id, modPreset: 'none', javaPath: java.java8 ?? 'auto' },
      download: java.java8 ? null : 'java8',
    };
  }
  const hud = isHudSupported(label);
  const leavingOwnRuntime = isForge189(form) || isNeoForgeOnSupported(form);
  return {
    form: {
      ...form,
      name: name(dashed(label)),
      version: label,
      modLoader: hud ? LOADERS.fabric.id : LOADERS.vanilla.id,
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
