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
