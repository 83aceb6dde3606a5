import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText } from '@/lib/failure';
import { checkSystemJava, onJavaSetupProgress, setupRuntime } from '@/services/java';
import type { BundledJavaStatus, JavaSetupProgress } from '@/bridge/commandMap.generated';
import { getSettings, saveSettings } from '@/services/settings';
import { useSettingsStore } from '@/stores/settingsStore';
import type { Settings } from '@/bridge/commandMap.generated';
import { randomFunMessage } from './funMessages';

export type SetupScreen = 'checking' | 'downloading' | 'complete' | 'download-failed' | 'no-java-warning';

export const COMPLETE_PAUSE_MS = 800;
export const FUN_MESSAGE_MS = 2500;

/** The download's retry under way, as the last progress event told it. */
export interface SetupRetry {
  attempt: number;
  attempts: number;
  lastError: string;
}

export interface JavaSetup {
  screen: SetupScreen;
  progress: JavaSetupProgress | null;
  /** While the download is being retried; the player may skip at once. */
  retrying: SetupRetry | null;
  error: string | null;
  funMessage: string;
  retry(): void;
  skip(): void;
  downloadJava(): void;
  continueWithoutJava(): void;
}

async function markSetUp(useSystemJava: boolean): Promise<void> {
  const settings = await getSettings();
  await saveSettings({ ...settings, javaSetupComplete: true, useSystemJava });
}

interface JavaStart {
  settings: Settings;
  /** Not asked when the player chose the system's Java. */
  bundled: BundledJavaStatus | null;
}

async function readJavaStart(): Promise<JavaStart> {
  const settings = await getSettings();
  if (settings.javaSetupComplete && settings.useSystemJava) return { settings, bundled: null };
  return { settings, bundled: await useSettingsStore.getState().checkBundledJava() };
}

let readAhead: Promise<JavaStart> | undefined;

/**
 * Reads what the set-up's first check needs while the update check still runs, so that the
 * pages follow the update screen without two more round trips. Only reads: the set-up itself
 * waits for the overlay.
 */
export function readJavaStartAhead(): void {
  readAhead ??= readJavaStart();
  readAhead.catch(() => {}); // taken where the overlay awaits it
}

/**
 * Whether the set-up, by what was read ahead, ends by itself: the player chose the system's
 * Java, or the launcher's runtime is installed. It then needs no screen of its own.
 */
export function javaStartIsQuiet(): Promise<boolean> {
  readJavaStartAhead();
  return readAhead!.then(
    ({ bundled }) => !bundled || (bundled.installed && !!bundled.path),
    () => false,
  );
}

/**
 * The start's Java check and the installation of the launcher's own runtime. `onComplete` is
 * called once, with the installed runtime's path, or with nothing when the system's Java (or
 * none) is to be used.
 */
export function useJavaSetup(onComplete: (javaPath?: string) => void): JavaSetup {
  const [screen, setScreen] = useState<SetupScreen>('checking');
  const [progress, setProgress] = useState<JavaSetupProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [funMessage, setFunMessage] = useState(randomFunMessage);
  const systemJava = useRef(false);
  const checked = useRef(false);
  const done = useRef(false);
  const alive = useRef(true);
  // The installation whose answer and events count; a skip moves on from it, and its late
  // answer or "complete" event then changes nothing.
  const current = useRef(0);
  const following = useRef(true);
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;

  const complete = useCallback((javaPath?: string) => {
    if (done.current || !alive.current) return;
    done.current = true;
    if (javaPath) completeRef.current(javaPath);
    else completeRef.current();
  }, []);

  const install = useCallback(
    async (forceRedownload: boolean) => {
      const run = ++current.current;
      following.current = true;
      const stale = () => !alive.current || run !== current.current;
      setScreen('downloading');
      setError(null);
      setProgress(null);
      try {
        const path = await setupRuntime('main', forceRedownload);
        if (stale()) return;
        await markSetUp(false);
        if (stale()) return;
        setScreen('complete');
        setTimeout(() => complete(path), COMPLETE_PAUSE_MS);
      } catch (e) {
        if (stale()) return;
        setError(failureText(e));
        setScreen('download-failed');
      }
    },
    [complete],
  );

  useEffect(() => {
    alive.current = true;
    const stop = onJavaSetupProgress((p) => {
      if (!alive.current || !following.current) return;
      setProgress(p);
      if (p.stage === 'complete') setScreen((s) => (s === 'downloading' ? 'complete' : s));
    });
    return () => {
      alive.current = false;
      stop();
    };
  }, []);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    void (async () => {
      const start = readAhead ?? readJavaStart();
      readAhead = undefined;
      try {
        const { settings, bundled } = await start;
        if (!bundled) return complete();
        if (bundled.installed && bundled.path) {
          if (!settings.javaSetupComplete) await markSetUp(false);
          return complete(bundled.path);
        }
        if (!settings.javaSetupComplete) systemJava.current = await checkSystemJava();
        await install(false);
      } catch (e) {
        console.error('Error checking Java:', e);
        if (!alive.current) return;
        setError(failureText(e));
        setScreen('download-failed');
      }
    })();
  }, [complete, install]);

  useEffect(() => {
    if (screen !== 'downloading') return;
    const timer = setInterval(() => setFunMessage(randomFunMessage()), FUN_MESSAGE_MS);
    return () => clearInterval(timer);
  }, [screen]);

  // Leaves the installation running in the backend and stops following it.
  const abandon = () => {
    current.current++;
    following.current = false;
  };

  const useSystem = useCallback(async () => {
    try {
      await markSetUp(true);
    } catch (e) {
      console.error('Error saving settings:', e);
    }
    complete();
  }, [complete]);

  const retrying =
    screen === 'downloading' && progress?.stage === 'downloading' && progress.attempt && progress.attempt > 1
      ? { attempt: progress.attempt, attempts: progress.attempts ?? progress.attempt, lastError: progress.lastError ?? '' }
      : null;

  return {
    screen,
    progress,
    retrying,
    error,
    funMessage,
    retry: () => void install(true),
    skip: () => {
      abandon();
      if (systemJava.current) void useSystem();
      else setScreen('no-java-warning');
    },
    downloadJava: () => void install(false),
    continueWithoutJava: () => void useSystem(),
  };
}
