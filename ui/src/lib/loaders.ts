// The mod loaders the interface knows, one row each, keyed by the id a profile stores and the
// backend takes. What differs from one loader to the next is decided here; a new loader is a row
// (and its commands in services/mods).
import type { Runtime } from '@/services/java';
import { isHudSupported, isNeoforgeSupported, neoforgeVersions, supportsFabric } from './versions';

export type LoaderId = 'vanilla' | 'fabric' | 'forge' | 'neoforge';

export interface LoaderTraits {
  id: LoaderId;
  /** The name the profile tile shows; the home card shows the id, capitalised. */
  name: string;
  /** The class that colours the loader's badge. */
  look: string;
  /** Whose mods and presets the form offers: the catalogue's category. */
  mods: 'fabric' | 'neoforge';
  /** Whether a version can take this loader's own mods (for `mods` rows: that catalogue's rule). */
  takesMods(version: string): boolean;
  /** Saving installs its preset, and the profile offers the mod manager. */
  hasPresets: boolean;
  /** The start of its presets' ids, where they are told apart by it. */
  presetPrefix?: string;
  /** The HUD mod: installed with the profile after a save. */
  installsHud: boolean;
  /** Whether the preset cards name the HUD: on the HUD's versions, always, or never. */
  hudChip: 'hudVersions' | 'always' | 'never';
  /** A loader with a version of its own: the version choice's label, the one version, and a profile's automatic name on it. */
  ownVersion?: { label: string; version: string; name: string };
  /** Appended to the version in the version choice. */
  versionSuffix?: string;
  /** The version choice's group of this loader's versions: its heading, and each entry's text and badges. */
  choices?: {
    heading: string;
    versions: readonly string[];
    text(version: string): string;
    badges: readonly { text: string; secondary?: boolean; className: string }[];
  };
  /** Installed before the profile is saved; the text on the save button meanwhile. */
  installer?: { status: string; quietWhenCreating?: boolean };
  /** The note under the version choice on a HUD version. */
  versionNote: string;
  /** The presets tab's line on whether the version takes this loader's mods. */
  modsNote?: { yes: string; no: string };
  /** Why a save refuses this kind's preset on a version that cannot take its mods. */
  presetRefusal?: string;
  /** The Java it needs where any Java a version takes will not do; the backend's row picks the same runtime for a launch on "auto". */
  java?: JavaRule;
}

/** One of the launcher's own runtimes, as a loader's Java rule picks it. */
export interface OwnJava {
  runtime: Exclude<Runtime, 'main'>;
  /** The versions it is for; without it, the versions no runtime before it is for. */
  versions?(version: string): boolean;
  /** A save takes the path the settings already know before it asks the runtime's check. */
  knownPathFirst: boolean;
}

/** Which Java a loader needs and what the editor says about it. */
export interface JavaRule {
  /** The game versions on which the rule holds. */
  on(version: string): boolean;
  runtimes: readonly OwnJava[];
  /** Whether a Java the player chose serves, by its major version. */
  accepts(major: number): boolean;
  /** A save writes the runtime's path in place of "auto"; otherwise the launch picks the runtime. */
  savesPath: boolean;
  /** Why a save refuses: the runtime is not there yet under "auto"; the chosen Java does not serve. */
  missing: string;
  refused: string;
  /** The save button while the runtime downloads, and while it is missing under "auto". */
  waiting: string;
  required: string;
  /** The download's bar below the tabs, and in the performance tab. */
  downloading: string;
  downloadingHere: string;
  /** The performance tab's "auto" choice names the runtime once it is installed. */
  namesRuntime: boolean;
  /** The performance tab's lines while the runtime is missing under "auto". */
  notice?: readonly [string, string];
}

const fabricNote = 'Fabric mod loader with performance mods pre-configured';
const forgeVersion = '1.8.9';

export const LOADERS: Readonly<Record<LoaderId, LoaderTraits>> = {
  vanilla: {
    id: 'vanilla',
    name: 'Vanilla',
    look: 'type-vanilla',
    mods: 'fabric',
    takesMods: supportsFabric,
    hasPresets: false,
    installsHud: false,
    hudChip: 'hudVersions',
    versionNote: fabricNote,
  },
  fabric: {
    id: 'fabric',
    name: 'Fabric',
    look: 'type-fabric',
    mods: 'fabric',
    takesMods: supportsFabric,
    hasPresets: true,
    installsHud: true,
    hudChip: 'hudVersions',
    installer: { status: 'Installing Fabric...' },
    versionNote: fabricNote,
    modsNote: { yes: 'Fabric', no: "doesn't support Fabric mods (requires 1.14+)" },
    presetRefusal: 'Fabric requires Minecraft 1.14 or newer.',
  },
  forge: {
    id: 'forge',
    name: 'Forge',
    look: 'type-forge',
    mods: 'fabric',
    takesMods: supportsFabric,
    hasPresets: false,
    installsHud: true,
    hudChip: 'always',
    ownVersion: { label: '1.8.9-forge-beta', version: forgeVersion, name: '1-8-9-forge' },
    choices: { heading: 'Forge (Beta)', versions: [forgeVersion], text: (v) => `${v} Forge`, badges: [{ text: 'Beta', secondary: true, className: 'ml-2' }] },
    installer: { status: 'Installing Forge...' },
    versionNote: 'Forge mod loader for legacy Minecraft 1.8.9',
    java: {
      on: (version) => version === forgeVersion,
      runtimes: [{ runtime: 'java8', knownPathFirst: true }],
      accepts: (major) => major === 8,
      savesPath: true,
      missing: 'Forge 1.8.9 requires Java 8. The bundled Java 8 is still downloading — please wait for it to finish.',
      refused: 'Forge 1.8.9 requires exactly Java 8. Please select a Java 8 installation or wait for the bundled version to finish downloading.',
      waiting: 'Waiting for Java 8...',
      required: 'Java 8 Required',
      downloading: 'Downloading bundled Java 8...',
      downloadingHere: 'Downloading bundled Java 8 for Forge 1.8.9...',
      namesRuntime: true,
      notice: ['Bundled Java 8 will be automatically downloaded and selected when you create this profile.', 'Forge 1.8.9 requires Java 8 to run properly.'],
    },
  },
  neoforge: {
    id: 'neoforge',
    name: 'NeoForge',
    look: 'type-neoforge',
    mods: 'neoforge',
    takesMods: isNeoforgeSupported,
    hasPresets: true,
    presetPrefix: 'neo-',
    installsHud: false,
    hudChip: 'never',
    versionSuffix: '-neoforge',
    choices: {
      heading: 'NeoForge',
      versions: neoforgeVersions,
      text: (v) => `${v} (NeoForge)`,
      badges: [
        { text: 'NeoForge', className: 'ml-2' },
        { text: 'Beta', secondary: true, className: 'ml-1' },
      ],
    },
    installer: { status: 'Installing NeoForge...', quietWhenCreating: true },
    versionNote: 'NeoForge mod loader — partial support (no HUD)',
    modsNote: { yes: 'NeoForge', no: 'does not support NeoForge mods' },
    java: {
      on: isNeoforgeSupported,
      runtimes: [
        // 26.x needs the JDK 25; the older versions the JDK 21.
        { runtime: 'neoforge', versions: (version) => version.startsWith('2'), knownPathFirst: true },
        { runtime: 'neoforge21', knownPathFirst: false },
      ],
      accepts: (major) => major >= 21,
      savesPath: false,
      missing: 'NeoForge requires a full JDK. Downloading JDK — please wait for it to finish.',
      refused: 'NeoForge requires Java 21 or higher. Please select a compatible JDK or wait for the bundled version to finish downloading.',
      waiting: 'Downloading JDK for NeoForge...',
      required: 'JDK Required',
      downloading: 'Downloading JDK for NeoForge...',
      downloadingHere: 'Downloading JDK for NeoForge...',
      namesRuntime: false,
    },
  },
};

/** A new profile's loader, and the catalogue's when a profile names none. */
export const DEFAULT_LOADER: LoaderId = 'fabric';
/** The row of a profile without a mod loader. */
export const NO_LOADER: LoaderId = 'vanilla';

/** The traits of a stored loader id; a profile without one is vanilla. */
export function loaderOf(id: string | null | undefined): LoaderTraits | undefined {
  return Object.hasOwn(LOADERS, id || NO_LOADER) ? LOADERS[(id || NO_LOADER) as LoaderId] : undefined;
}

/** The loader id a profile stores, vanilla when it names none. */
export const storedLoader = (id: string | null | undefined): string => id || NO_LOADER;

/** The loader a version choice without a loader of its own gives: Fabric on the HUD's versions. */
export const plainLoaderFor = (version: string): LoaderId => (isHudSupported(version) ? DEFAULT_LOADER : NO_LOADER);

/** The note under the version choice; an unknown loader's is Fabric's. */
export const versionNoteOf = (loader: string): string => (loaderOf(loader) ?? LOADERS[DEFAULT_LOADER]).versionNote;

/** The Java rule of a loader on a version; none where any Java the version takes will do. */
export function javaRuleOf(loader: string, version: string): JavaRule | undefined {
  const rule = loaderOf(loader)?.java;
  return rule?.on(version) ? rule : undefined;
}

/** The launcher's own runtime a rule picks for a version. */
export function ownJavaOf(rule: JavaRule, version: string): OwnJava {
  return rule.runtimes.find((r) => !r.versions || r.versions(version)) ?? rule.runtimes[rule.runtimes.length - 1];
}

/** The loaders with a Java rule, in the table's order. */
export const javaLoaders: readonly (LoaderTraits & { java: JavaRule })[] = Object.values(LOADERS).filter(
  (l): l is LoaderTraits & { java: JavaRule } => !!l.java,
);

/** The launcher's own runtimes the rules pick, in the table's order. */
export const ruleRuntimes: readonly OwnJava['runtime'][] = javaLoaders.flatMap((l) => l.java.runtimes.map((r) => r.runtime));

/** The loader whose rule picks a runtime: a download of that runtime is that loader's. */
export const loaderOfRuntime = (runtime: Runtime) => javaLoaders.find((l) => l.java.runtimes.some((r) => r.runtime === runtime));

/** The loader whose mods and presets a form shows; an unknown loader is taken as Fabric's kind. */
export const modsLoaderOf = (loader: string): LoaderTraits => LOADERS[loaderOf(loader)?.mods ?? 'fabric'];

/** Whether the version can take the mods of the loader's kind. */
export function versionSupportsLoaderMods(version: string, loader: string): boolean {
  return modsLoaderOf(loader).takesMods(version);
}

/** The loader a preset belongs to, told by its id. */
export function presetLoader(presetId: string): LoaderId {
  return Object.values(LOADERS).find((l) => l.presetPrefix && presetId.startsWith(l.presetPrefix))?.id ?? DEFAULT_LOADER;
}

/** How many times the preset cards name the HUD for a version and loader. */
export function hudChips(version: string, loader: string): number {
  const chip = loaderOf(loader)?.hudChip ?? 'hudVersions';
  return (isHudSupported(version) && chip !== 'never' ? 1 : 0) + (chip === 'always' ? 1 : 0);
}
