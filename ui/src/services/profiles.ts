// Backend operations of the Profiles page and its editor that belong to no store.
import { invoke } from '@/bridge/bridge';

export interface CopySettingsResult {
  copied: string[];
  skipped: { name: string; reason: string }[];
}

export function getProfileGameDir(profileId: string): Promise<string> {
  return invoke<string>('get_profile_game_dir', { profileId });
}

export function openFolder(path: string): Promise<void> {
  return invoke<null>('open_folder', { path }).then(() => undefined);
}

export function getTotalMemoryMb(): Promise<number> {
  return invoke<number>('get_total_memory_mb');
}

export function cleanTempProfiles(): Promise<number> {
  return invoke<number>('clean_temp_profiles');
}

/** Moves what a staging folder holds (its folders, such as `mods`) into a profile's folder. */
export function moveProfileMods(fromProfileId: string, toProfileId: string): Promise<void> {
  return invoke<null>('move_profile_mods', { fromProfileId, toProfileId }).then(() => undefined);
}

/**
 * Moves the mod files of a profile's `mods` folder into a dated folder beside it; answers that
 * folder's path, or null when there was nothing to move.
 */
export function setAsideProfileMods(profileId: string): Promise<string | null> {
  return invoke<string | null>('set_aside_profile_mods', { profileId });
}

/** Removes a profile; for a staging identifier, which no list holds, this fails harmlessly. */
export function deleteProfileById(id: string): Promise<void> {
  return invoke<null>('delete_profile', { id }).then(() => undefined);
}

export function copyMinecraftSettings(profileId: string): Promise<CopySettingsResult> {
  return invoke<CopySettingsResult>('copy_minecraft_settings', { profileId });
}

export function isForgeInstalled(minecraftVersion: string): Promise<boolean> {
  return invoke<boolean>('is_forge_installed', { minecraftVersion });
}

export function installForge(minecraftVersion: string): Promise<string> {
  return invoke<string>('install_forge', { minecraftVersion });
}

export function installHudMod(profileId: string, minecraftVersion: string, modLoader: string): Promise<void> {
  return invoke<null>('install_hud_mod', { profileId, minecraftVersion, modLoader }).then(() => undefined);
}

const runtimeSetup = {
  java8: 'setup_bundled_java_8',
  neoforge: 'setup_bundled_neoforge_jdk',
  neoforge21: 'setup_bundled_neoforge_jdk21',
} as const;

/** Starts the download of one of the launcher's own runtimes; answers its java path. */
export function setupRuntime(which: keyof typeof runtimeSetup): Promise<string> {
  return invoke<string>(runtimeSetup[which], { forceRedownload: false });
}

/** The shell's native open-file dialog for several files; null when nothing was chosen. */
export async function pickFiles(title: string, filters: { name: string; extensions: string[] }[]): Promise<string[] | null> {
  const chosen = await invoke<string[] | string | null>('plugin:dialog|open', { options: { title, multiple: true, directory: false, filters } });
  if (chosen == null) return null;
  return Array.isArray(chosen) ? chosen : [chosen];
}

/** The shell's native open-file dialog for one file; null when nothing was chosen. */
export async function pickFile(title: string): Promise<string | null> {
  const chosen = await invoke<string[] | string | null>('plugin:dialog|open', { options: { title, multiple: false, directory: false } });
  if (chosen == null) return null;
  return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
}
