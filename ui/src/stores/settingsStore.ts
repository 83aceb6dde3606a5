import { failureText } from '@/lib/failure';
import type { BundledJavaStatus, JavaInstallation, Settings } from '@/bridge/commandMap.generated';
import { checkBundledRuntime, detectJavaInstallations, type Runtime } from '@/services/java';
import { getSettings, saveSettings } from '@/services/settings';
import { create } from './store';

interface SettingsState {
  settings: Settings | null;
  javaInstallations: JavaInstallation[];
  bundledJavaInfo: BundledJavaStatus | null;
  bundledJava8Info: BundledJavaStatus | null;
  bundledNeoForgeJdkInfo: BundledJavaStatus | null;
  bundledNeoForgeJdk21Info: BundledJavaStatus | null;
  bundledJavaPath: string | null;
  bundledJava8Path: string | null;
  bundledNeoForgeJdkPath: string | null;
  bundledNeoForgeJdk21Path: string | null;
  isLoading: boolean;
  error: string | null;

  fetchSettings(): Promise<void>;
  /** Answers whether the record was written; a failure's text stays in `error`. */
  saveSettings(settings: Settings): Promise<boolean>;
  detectJava(): Promise<void>;
  checkBundledJava(): Promise<BundledJavaStatus>;
  checkBundledJava8(): Promise<BundledJavaStatus>;
  checkBundledNeoForgeJdk(): Promise<BundledJavaStatus>;
  checkBundledNeoForgeJdk21(): Promise<BundledJavaStatus>;
  setBundledJavaPath(path: string): void;
  getJavaInstallation(javaPath: string): JavaInstallation | null;
}

const runtimes = {
  main: { info: 'bundledJavaInfo', path: 'bundledJavaPath', what: 'bundled Java' },
  java8: { info: 'bundledJava8Info', path: 'bundledJava8Path', what: 'bundled Java 8' },
  neoforge: {
    info: 'bundledNeoForgeJdkInfo',
    path: 'bundledNeoForgeJdkPath',
    what: 'NeoForge JDK',
  },
  neoforge21: {
    info: 'bundledNeoForgeJdk21Info',
    path: 'bundledNeoForgeJdk21Path',
    what: 'NeoForge JDK 21',
  },
} as const;

// The launcher's own runtimes, in the order they are put in front of the detected list.
const ownRuntimes: readonly { runtime: Runtime; version: string; major: number; displayName: string }[] = [
  { runtime: 'java8', version: '8', major: 8, displayName: 'Bundled Java 8 JRE (Temurin)' },
  { runtime: 'main', version: '27', major: 27, displayName: 'Bundled Java 27 JRE (Temurin)' },
  { runtime: 'neoforge', version: '25.0.3+9', major: 25, displayName: 'Bundled Java 25 JDK (Temurin)' },
  { runtime: 'neoforge21', version: '21', major: 21, displayName: 'Bundled Java 21 JDK (Temurin)' },
];

export const useSettingsStore = create<SettingsState>()((set, get) => {
  const check = async (r: Runtime): Promise<BundledJavaStatus> => {
    const rt = runtimes[r];
    try {
      const status = await checkBundledRuntime(r);
      const patch: Partial<SettingsState> = { [rt.info]: status };
      if (status.installed && status.path) Object.assign(patch, { [rt.path]: status.path });
      set(patch);
      return status;
    } catch (e) {
      console.error(`Failed to check ${rt.what}:`, e);
      throw e;
    }
  };

  return {
    settings: null,
    javaInstallations: [],
    bundledJavaInfo: null,
    bundledJava8Info: null,
    bundledNeoForgeJdkInfo: null,
    bundledNeoForgeJdk21Info: null,
    bundledJavaPath: null,
    bundledJava8Path: null,
    bundledNeoForgeJdkPath: null,
    bundledNeoForgeJdk21Path: null,
    isLoading: false,
    error: null,

    async fetchSettings() {
      set({ isLoading: true, error: null });
      try {
        const settings = await getSettings();
        set({ settings, isLoading: false });
      } catch (e) {
        set({ error: failureText(e), isLoading: false });
      }
    },

    async saveSettings(settings) {
      set({ isLoading: true, error: null });
      try {
        await saveSettings(settings);
        set({ settings, isLoading: false });
        return true;
      } catch (e) {
        set({ error: failureText(e), isLoading: false });
        return false;
      }
    },

    async detectJava() {
      try {
        const detected = await detectJavaInstallations();
        const s = get();
        let list = [...detected];
        for (const own of ownRuntimes) {
          const path = s[runtimes[own.runtime].path];
          if (!path) continue;
          const info = s[runtimes[own.runtime].info];
          list = list.filter((j) => j.path !== path);
          list.unshift({
            path,
            version: info?.version || own.version,
            majorVersion: info?.majorVersion || own.major,
            vendor: 'Temurin',
            displayName: own.displayName,
          });
        }
        set({ javaInstallations: list });
      } catch (e) {
        console.error('Failed to detect Java installations:', e);
        set({ error: failureText(e) });
      }
    },

    checkBundledJava: () => check('main'),
    checkBundledJava8: () => check('java8'),
    checkBundledNeoForgeJdk: () => check('neoforge'),
    checkBundledNeoForgeJdk21: () => check('neoforge21'),

    setBundledJavaPath(path) {
      set({ bundledJavaPath: path });
    },

    getJavaInstallation(javaPath) {
      const s = get();
      if (javaPath === 'auto') {
        if (s.bundledJavaPath) {
          return {
            path: s.bundledJavaPath,
            version: s.bundledJavaInfo?.version || '27+9-ea',
            majorVersion: s.bundledJavaInfo?.majorVersion || 27,
            vendor: 'Temurin',
            displayName: 'Bundled Java 27 JRE (Temurin)',
          };
        }
        if (s.bundledJava8Path) {
          return {
            path: s.bundledJava8Path,
            version: s.bundledJava8Info?.version || '8u492-b09',
            majorVersion: s.bundledJava8Info?.majorVersion || 8,
            vendor: 'Temurin',
            displayName: 'Bundled Java 8 JRE (Temurin)',
          };
        }
        return s.javaInstallations[0] ?? null;
      }
      return s.javaInstallations.find((j) => j.path === javaPath) ?? null;
    },
  };
});
