// The Settings page's own copy of the settings and how changes reach the backend: toggles and
// the Java choice are saved at once, the sliders after a pause, and the "saved" badge shows only
// once the backend has written the record.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useSettingsStore } from '@/stores/settingsStore';
import type { Settings } from '@/bridge/commandMap.generated';

export const SLIDER_SAVE_DELAY_MS = 600;
export const SAVED_BADGE_MS = 1500;

// Shown only while the store has no settings yet; never saved, so that a click during the first
// load cannot write these values over the player's file.
export const FALLBACK_SETTINGS: Settings = {
  javaPath: 'auto',
  defaultMemory: 3072,
  closeOnLaunch: false,
  gameDirectory: '',
  showSnapshots: false,
  javaSetupComplete: false,
  useSystemJava: true,
  disableCreateNoWindow: false,
  discordRichPresence: true,
  skinsEnabled: false,
  skinsEnabledMigrated: false,
  downloadConcurrency: 6,
  extraJavaArgs: '',
  hide3dViewer: false,
  autoOpenConsole: false,
};

// A record read from an older file may lack keys; the page shows and saves them with their defaults.
function complete(s: Settings): Settings {
  return { ...FALLBACK_SETTINGS, ...s };
}

export interface CommitOptions {
  /** Wait this long for further changes before saving. */
  delayMs?: number;
  /** How long the badge shows after a successful save; 0 for none. */
  badgeMs?: number;
  /** The caller tells of a failed save itself. */
  quiet?: boolean;
}

export interface SettingsDraft {
  current: Settings;
  /** The store holds the player's settings, so changes can be saved. */
  loaded: boolean;
  badge: boolean;
  /** Makes the record the page's copy at once and saves it; answers whether it was written. */
  commit(record: Settings, options?: CommitOptions): Promise<boolean>;
  /** The current settings with some keys replaced, committed; false while nothing is loaded. */
  change(patch: Partial<Settings>, options?: CommitOptions): Promise<boolean>;
  showBadge(ms: number): void;
}

/** `onSaveFailed` hears the store's failure text of every save that was not written. */
export function useSettingsDraft(onSaveFailed: (text: string) => void): SettingsDraft {
  const stored = useSettingsStore((s) => s.settings);
  const [copy, setCopyState] = useState<Settings | null>(null);
  const copyRef = useRef<Settings | null>(null);
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; done(ok: boolean): void } | null>(null);
  const badgeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [badge, setBadge] = useState(false);
  const failed = useRef(onSaveFailed);
  failed.current = onSaveFailed;

  const setCopy = (s: Settings) => {
    copyRef.current = s;
    setCopyState(s);
  };

  useEffect(() => {
    if (stored && !copyRef.current) setCopy(complete(stored));
  }, [stored]);

  // The badge ends with the page: a save answered after it has gone shows none.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(badgeTimer.current);
    };
  }, []);

  const showBadge = useCallback((ms: number) => {
    clearTimeout(badgeTimer.current);
    if (!mounted.current) return;
    setBadge(true);
    badgeTimer.current = setTimeout(() => setBadge(false), ms);
  }, []);

  const save = useCallback(
    async (record: Settings, badgeMs: number, quiet: boolean): Promise<boolean> => {
      const ok = await useSettingsStore.getState().saveSettings(record);
      if (ok) {
        if (badgeMs > 0) showBadge(badgeMs);
        return true;
      }
      // The file keeps what it had: show that again, unless a newer change is on its way.
      const kept = useSettingsStore.getState().settings;
      if (copyRef.current === record && kept) setCopy(complete(kept));
      if (!quiet) failed.current(useSettingsStore.getState().error ?? '');
      return false;
    },
    [showBadge],
  );

  const commit = useCallback(
    (record: Settings, { delayMs = 0, badgeMs = SAVED_BADGE_MS, quiet = false }: CommitOptions = {}): Promise<boolean> => {
      setCopy(record);
      // A save still waiting is replaced: this record carries its change too.
      if (pending.current) {
        clearTimeout(pending.current.timer);
        pending.current.done(false);
        pending.current = null;
      }
      if (delayMs <= 0) return save(record, badgeMs, quiet);
      return new Promise<boolean>((resolve) => {
        const timer = setTimeout(() => {
          pending.current = null;
          void save(record, badgeMs, quiet).then(resolve);
        }, delayMs);
        pending.current = { timer, done: resolve };
      });
    },
    [save],
  );

  const change = useCallback(
    (patch: Partial<Settings>, options?: CommitOptions) => {
      const stored = useSettingsStore.getState().settings;
      const base = copyRef.current ?? (stored && complete(stored));
      if (!base) return Promise.resolve(false);
      return commit({ ...base, ...patch }, options);
    },
    [commit],
  );

  return { current: copy ?? (stored ? complete(stored) : FALLBACK_SETTINGS), loaded: !!(copy ?? stored), badge, commit, change, showBadge };
}
