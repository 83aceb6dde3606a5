// Small backend operations that belong to no store.
import { invoke } from '@/bridge/bridge';
import type { HudSyncResult } from '@/types';

export function getAppVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** Opens an address in the default browser; the caller decides whether a failure matters. */
export function openBrowserUrl(url: string): Promise<void> {
  return invoke<null>('open_browser_url', { url }).then(() => undefined);
}

export function syncHudMods(): Promise<HudSyncResult> {
  return invoke<HudSyncResult>('sync_hud_mods');
}

/** The bytes at an address, fetched by the backend (for hosts the page may not read itself). */
export function fetchRemoteBytes(url: string): Promise<number[]> {
  return invoke<number[]>('fetch_remote_bytes', { url });
}

export function readFileBytes(path: string): Promise<number[]> {
  return invoke<number[]>('read_file_bytes', { path });
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The native open-file dialog; null when the user chose nothing. */
export function showFileDialog(title: string, filters: FileFilter[]): Promise<string | null> {
  return invoke<string | null>('show_file_dialog', { title, filters });
}

/** Clears the skin loader's cache in every profile; answers how many profiles had one. */
export function clearSkinLoaderCache(): Promise<number> {
  return invoke<number>('clear_skin_loader_cache');
}

export function getSkinsEnabled(): Promise<boolean> {
  return invoke<boolean>('get_skins_enabled');
}

/** Switches custom skins and capes on or off for every profile. */
export function setSkinsEnabled(enabled: boolean): Promise<void> {
  return invoke<null>('set_skins_enabled', { enabled }).then(() => undefined);
}
