import { useCallback, useEffect, useRef, useState } from 'react';
import { LogLevel, type LogLevelName } from '@/lib/logger';
import { checkForUpdate, downloadAndInstallUpdate, getAppVersion, restartApp, writeLogLine } from '@/services/app';
import type { UpdateOffer } from '@/bridge/resultTypes';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'restarting' | 'up-to-date' | 'error';

export interface UpdateProgress {
  status: UpdateStatus;
  /** Percent, 0 to 100. */
  progress?: number;
  version?: string;
  currentVersion?: string;
  error?: string;
}

export interface AppUpdater {
  updateProgress: UpdateProgress;
  updateChecked: boolean;
  isBlocking: boolean;
  /** Runs the check; true when an update was found and its installation started. */
  checkForUpdates(): Promise<boolean>;
  skipUpdate(): void;
}

export type { UpdateOffer } from '@/bridge/resultTypes';

export const CHECK_LIMIT_MS = 10_000;
const AVAILABLE_PAUSE_MS = 500;
const RESTART_PAUSE_MS = 800;
// Letter case counts: these are the words of network failures.
const NETWORK_WORDS = ['network', 'fetch', 'connect', 'Failed to fetch', 'Network request failed'];

// The updater's lines go out one after another, so that they reach the log in order, while the
// check goes on: every line waiting for the one before would hold up the start by a round trip
// each. The answer is the line's own, for what must wait until it is written.
let logged: Promise<void> = Promise.resolve();
function log(level: LogLevelName, message: string): Promise<void> {
  logged = logged.then(() =>
    writeLogLine(LogLevel[level], message).then(
      () => {},
      () => {},
    ),
  );
  return logged;
}

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return String(e);
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The check's answer, or null when it has not come within the limit (a late answer is dropped). */
function withinLimit(check: Promise<UpdateOffer | null>): Promise<UpdateOffer | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      void log('warn', '[Updater] Update check timed out after 10s');
      resolve(null);
    }, CHECK_LIMIT_MS);
  });
  check.catch(() => {}); // a failure after the limit has nobody to tell
  return Promise.race([check, limit]).finally(() => clearTimeout(timer));
}

/**
 * The update check that stands in front of everything at start: check, download with progress,
 * install and restart. No failure keeps the user out; each ends the blocking at once.
 */
export function useAppUpdater(): AppUpdater {
  const [updateProgress, setProgress] = useState<UpdateProgress>({ status: 'checking' });
  const [isBlocking, setBlocking] = useState(true);
  const [updateChecked, setChecked] = useState(false);
  const started = useRef(false);

  const finish = useCallback((progress: UpdateProgress) => {
    setProgress(progress);
    setBlocking(false);
    setChecked(true);
  }, []);

  const skipUpdate = useCallback(() => finish({ status: 'up-to-date' }), [finish]);

  const downloadAndInstall = useCallback(
    async (offer: UpdateOffer) => {
      const { version, currentVersion } = offer;
      void log('info', `[Updater] Starting download of version ${version}`);
      setBlocking(true);
      setProgress({ status: 'downloading', progress: 0, version, currentVersion });
      let total = 0;
      let received = 0;
      try {
        await downloadAndInstallUpdate(offer.rid, (m) => {
          if (m.event === 'Started') {
            total = m.data?.contentLength ?? 0;
            void log('info', `[Updater] Download started, size: ${total} bytes`);
          } else if (m.event === 'Progress') {
            received += m.data.chunkLength;
            const progress = total > 0 ? (received / total) * 100 : 0;
            setProgress({ status: 'downloading', progress, version, currentVersion });
          } else if (m.event === 'Finished') {
            void log('info', '[Updater] Download finished');
            setProgress({ status: 'installing', version, currentVersion });
          }
        });
        await log('info', '[Updater] Installation complete, restarting...');
        setProgress({ status: 'restarting', version, currentVersion });
        await sleep(RESTART_PAUSE_MS);
        await restartApp();
      } catch (e) {
        const message = messageOf(e);
        await log('error', `[Updater] Update failed: ${message}`);
        finish({ status: 'error', error: message, version });
      }
    },
    [finish],
  );

  const checkForUpdates = useCallback(async (): Promise<boolean> => {
    try {
      void log('info', '[Updater] Checking for updates...');
      // The feed is asked while the version is: the lines still come in their order.
      const checked = withinLimit(checkForUpdate());
      checked.catch(() => {}); // its failure is taken where it is awaited, below
      try {
        const current = await getAppVersion();
        void log('info', `[Updater] Current app version: ${current}`);
      } catch (e) {
        void log('warn', `[Updater] Could not get current version: ${messageOf(e)}`);
      }
      void log('info', '[Updater] Asking the update feed through check()');
      setBlocking(true);
      setProgress({ status: 'checking' });
      const offer = await checked;
      void log('info', `[Updater] check() returned: ${offer ? `Update object (version: ${offer.version})` : 'null'}`);
      if (offer) {
        void log('info', `[Updater] Update available: ${offer.version} (current: ${offer.currentVersion})`);
        setProgress({ status: 'available', version: offer.version, currentVersion: offer.currentVersion });
        await sleep(AVAILABLE_PAUSE_MS);
        await downloadAndInstall(offer);
        return true;
      }
      void log('info', '[Updater] No updates available, app is up to date');
      finish({ status: 'up-to-date' });
      return false;
    } catch (e) {
      const message = messageOf(e);
      void log('error', `[Updater] Exception during update check: ${message}`);
      if (e instanceof Error && e.stack) void log('error', `[Updater] Stack trace: ${e.stack}`);
      if (NETWORK_WORDS.some((w) => message.includes(w))) {
        void log('warn', `[Updater] Could not check for updates (network issue): ${message}`);
        finish({ status: 'up-to-date' });
      } else {
        void log('error', `[Updater] Error checking for updates: ${message}`);
        finish({ status: 'error', error: message });
      }
      return false;
    }
  }, [downloadAndInstall, finish]);

  useEffect(() => {
    // Once per mount, even when the effect runs twice.
    if (started.current) return;
    started.current = true;
    void checkForUpdates();
  }, [checkForUpdates]);

  return { updateProgress, updateChecked, isBlocking, checkForUpdates, skipUpdate };
}
