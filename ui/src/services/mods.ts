// Mods: mod loaders, presets, the Modrinth catalogue, a profile's mods, the HUD mod and the
// skin loader.
import { invoke } from '@/bridge/bridge';
import type {
  CustomModInfo,
  CustomModInstallResult,
  HudSyncResult,
  ModCompatibility,
  ModDependencyInfo,
  ModInstallProgress,
  ModPreset,
  ModSearchResult,
  PresetInstallResult,
} from '@/bridge/commandMap.generated';
import { follow, type Subscription } from './events';

// The mod manager's look-ups log a failure under their own words and pass it on.
async function logged<T>(what: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    console.error(what, e);
    throw e;
  }
}

/** Each installable loader's commands, by the loader's id. */
export const loaderCommands = {
  fabric: { installed: 'is_fabric_installed', install: 'install_fabric' },
  forge: { installed: 'is_forge_installed', install: 'install_forge' },
  neoforge: { installed: 'is_neoforge_installed', install: 'install_neoforge' },
} as const;

export type InstallableLoader = keyof typeof loaderCommands;

export function isLoaderInstalled(loader: InstallableLoader, minecraftVersion: string): Promise<boolean> {
  return invoke(loaderCommands[loader].installed, { minecraftVersion });
}

/** Installs the loader for a version; answers the installed version's id. */
export function installLoader(loader: InstallableLoader, minecraftVersion: string): Promise<string> {
  return invoke(loaderCommands[loader].install, { minecraftVersion });
}

export function getPresets(): Promise<ModPreset[]> {
  return invoke('get_presets');
}

/** The catalogue's supported versions by mod; null or empty when none could be had. */
export function getModCompatibility(): Promise<Record<string, ModCompatibility> | null> {
  return invoke('get_mod_compatibility');
}

export function installModPreset(profileId: string, presetId: string, minecraftVersion: string, modLoader: string): Promise<PresetInstallResult> {
  return invoke('install_mod_preset', { profileId, presetId, minecraftVersion, modLoader });
}

export function clearProfileMods(profileId: string): Promise<void> {
  return invoke('clear_profile_mods', { profileId }).then(() => undefined);
}

/**
 * Moves the mod files of a profile's `mods` folder into a dated folder beside it; answers that
 * folder's path, or null when there was nothing to move.
 */
export function setAsideProfileMods(profileId: string): Promise<string | null> {
  return invoke('set_aside_profile_mods', { profileId });
}

// Without a loader the catalogue is asked for Fabric's mods.
const CATALOGUE_FALLBACK = 'fabric';

export function searchModrinthMods(
  query: string,
  minecraftVersion: string,
  loader: string | null | undefined,
  limit: number,
  offset: number,
): Promise<ModSearchResult[]> {
  return logged('Failed to search Modrinth mods:', () =>
    invoke('search_modrinth_mods', { query, minecraftVersion, loader: loader || CATALOGUE_FALLBACK, limit, offset }),
  );
}

export function getModDependencies(slug: string, minecraftVersion: string, profileId: string, loader?: string | null): Promise<ModDependencyInfo[]> {
  return logged('Failed to get mod dependencies:', () =>
    invoke('get_mod_dependencies', { slug, minecraftVersion, profileId, modLoader: loader || CATALOGUE_FALLBACK }),
  );
}

/** Follows `mod-install-progress`; the answer stops it, and its `ready` tells when it listens. */
export function onModInstallProgress(handler: (p: ModInstallProgress) => void): Subscription {
  return follow('mod-install-progress', handler, 'Failed to listen for mod install progress:');
}

export function installCustomMod(
  profileId: string,
  slug: string,
  minecraftVersion: string,
  installDependencies: boolean,
  loader?: string | null,
): Promise<CustomModInstallResult> {
  return invoke('install_custom_mod', { profileId, slug, minecraftVersion, installDependencies, modLoader: loader || CATALOGUE_FALLBACK });
}

export function installManualMod(profileId: string, sourcePath: string): Promise<CustomModInfo> {
  return invoke('install_manual_mod', { profileId, sourcePath });
}

export function getProfileCustomMods(profileId: string): Promise<CustomModInfo[]> {
  return logged('Failed to get profile custom mods:', () => invoke('get_profile_custom_mods', { profileId }));
}

export function removeCustomMod(profileId: string, slug: string): Promise<void> {
  return logged('Failed to remove custom mod:', () => invoke('remove_custom_mod', { profileId, slug }).then(() => undefined));
}

export function getProfileModFiles(profileId: string): Promise<string[]> {
  return logged('Failed to get profile mod files:', () => invoke('get_profile_mod_files', { profileId }));
}

export function installHudMod(profileId: string, minecraftVersion: string, modLoader: string): Promise<void> {
  return invoke('install_hud_mod', { profileId, minecraftVersion, modLoader }).then(() => undefined);
}

export function syncHudMods(): Promise<HudSyncResult> {
  return invoke('sync_hud_mods');
}

/** Clears the skin loader's cache in every profile; answers how many profiles had one. */
export function clearSkinLoaderCache(): Promise<number> {
  return invoke('clear_skin_loader_cache');
}

/** Switches custom skins and capes on or off for every profile. */
export function setSkinsEnabled(enabled: boolean): Promise<void> {
  return invoke('set_skins_enabled', { enabled }).then(() => undefined);
}
