// The launcher's settings record, its folders and the data reset.
import { invoke } from '@/bridge/bridge';
import type { Settings } from '@/bridge/commandMap.generated';

export function getSettings(): Promise<Settings> {
  return invoke('get_settings');
}

export function saveSettings(settings: Settings): Promise<void> {
  return invoke('save_settings', { settings }).then(() => undefined);
}

export function getSkinsEnabled(): Promise<boolean> {
  return invoke('get_skins_enabled');
}

export interface LauncherFolders {
  install: string;
  config: string;
  game: string;
  java: string;
  logs: string;
}

/** The five folders of the Settings page, asked together; fails when any of them fails. */
export async function getLauncherFolders(): Promise<LauncherFolders> {
  const [install, config, game, java, logs] = await Promise.all(
    (['get_install_directory', 'get_config_directory', 'get_game_directory', 'get_java_directory', 'get_logs_directory'] as const).map((cmd) => invoke(cmd)),
  );
  return { install, config, game, java, logs };
}

/** Empties the launcher folder and removes the game data folder: settings, profiles, accounts and all. */
export function clearDataDirectory(): Promise<void> {
  return invoke('clear_data_directory').then(() => undefined);
}
