// The shell's own commands: the application's version, its log, its updater and its restart.
import { invoke } from '@/bridge/bridge';

export function getAppVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** One line for the launcher's log, at a numeric level. */
export function writeLogLine(level: number, message: string, location?: string): Promise<void> {
  return invoke<null>('plugin:log|log', { level, message, ...(location ? { location } : {}) }).then(() => undefined);
}

/** What the shell's check answers for a newer version. */
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: unknown;
}

/** Asks the update feed; null when the running version is the newest. */
export function checkForUpdate(): Promise<UpdateOffer | null> {
  return invoke<UpdateOffer | null>('plugin:updater|check');
}

/** Downloads and installs an offered update; its progress goes to the channel. */
export function downloadAndInstallUpdate(rid: number, channelId: number): Promise<void> {
  return invoke<null>('plugin:updater|download_and_install', { rid, onEvent: channelId }).then(() => undefined);
}

export function restartApp(): Promise<void> {
  return invoke<null>('plugin:process|restart').then(() => undefined);
}
