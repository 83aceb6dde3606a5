// The mod loaders the interface knows, one row each, keyed by the id a profile stores and the
// backend takes. What differs from one loader to the next is decided here; a new loader is a row
// (and its commands in services/mods).
import { isHudSupported, isNeoforgeSupported, supportsFabric } from './versions';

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
  /** A loader with a version of its own: the version choice's label, and the one version. */
  ownVersion?: { label: string; version: string };
  /** Appended to the version in the version choice. */
  versionSuffix?: string;
  /** Installed before the profile is saved; the text on the save button meanwhile. */
  installer?: { status: string; quietWhenCreating?: boolean };
  /** The note under the version choice on a HUD version. */
  versionNote: string;
  /** The presets tab's line on whether the version takes this loader's mods. */
  modsNote?: { yes: string; no: string };
  /** Why a save refuses this kind's preset on a version that cannot take its mods. */
  presetRefusal?: string;
}

const fabricNote = 'Fabric mod loader with performance mods pre-configured';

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
    ownVersion: { label: '1.8.9-forge-beta', version: '1.8.9' },
    installer: { status: 'Installing Forge...' },
    versionNote: 'Forge mod loader for legacy Minecraft 1.8.9',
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
    installer: { status: 'Installing NeoForge...', quietWhenCreating: true },
    versionNote: 'NeoForge mod loader — partial support (no HUD)',
    modsNote: { yes: 'NeoForge', no: 'does not support NeoForge mods' },
  },
};

/** A new profile's loader, and the catalogue's when a profile names none. */
export const DEFAULT_LOADER: LoaderId = 'fabric';

/** The traits of a stored loader id; a profile without one is vanilla. */
export function loaderOf(id: string | null | undefined): LoaderTraits | undefined {
  return Object.hasOwn(LOADERS, id || 'vanilla') ? LOADERS[(id || 'vanilla') as LoaderId] : undefined;
}

/** The loader id a profile stores, vanilla when it names none. */
export const storedLoader = (id: string | null | undefined): string => id || LOADERS.vanilla.id;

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
