// The shell's own commands: the application's version, its log, its updater and its restart.
import { invoke, openChannel, type Channel } from '@/bridge/bridge';
import type { LogRecord } from '@/bridge/commandMap.generated';
import type { UpdateDownloadEvent, UpdateOffer } from '@/bridge/resultTypes';
import { follow, type Unlisten } from './events';

export function getAppVersion(): Promise<string> {
  return invoke('plugin:app|version');
}

/** One line for the launcher's log, at a numeric level. */
export function writeLogLine(level: number, message: string, location?: string): Promise<void> {
  return invoke('plugin:log|log', { level, message, ...(location ? { location } : {}) }).then(() => undefined);
}

/** Follows the backend's log records; the answer stops it. */
export function onLogRecord(handler: (record: LogRecord) => void): Unlisten {
  return follow('log://log', handler, 'Failed to attach the log mirror:');
}

/** Asks the update feed; null when the running version is the newest. */
export function checkForUpdate(): Promise<UpdateOffer | null> {
  return invoke('plugin:updater|check');
}

/** Downloads and installs an offered update, handing its progress to `onEvent` until it answers. */
export async function downloadAndInstallUpdate(rid: number, onEvent: (e: UpdateDownloadEvent) => void): Promise<void> {
  let channel: Channel | undefined;
  try {
    channel = await openChannel<UpdateDownloadEvent>(onEvent);
    await invoke('plugin:updater|download_and_install', { rid, onEvent: channel.id });
  } finally {
    channel?.close();
  }
}

export function restartApp(): Promise<void> {
  return invoke('plugin:process|restart').then(() => undefined);
}
