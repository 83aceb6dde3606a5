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
  /** The check of one of the launcher's own runtimes, by its name. */
  checkOwnRuntime(r: Runtime): Promise<BundledJavaStatus>;
  setBundledJavaPath(path: string): void;
  getJavaInstallation(javaPath: string): JavaInstallation | null;
}

// The launcher's own runtimes (services/java names them): where the store keeps each, what its
// log lines call it, the name its progress events give it, and its entry in the Java list with
// the version that entry shows when the check named none ("27" in the list; "27+9-ea" where
// the automatic Java stands for it).
const runtimes = {
  main: {
    info: 'bundledJavaInfo',
    path: 'bundledJavaPath',
    what: 'bundled Java',
    progress: '27',
    displayName: 'Bundled Java 27 JRE (Temurin)',
    major: 27,
    listedVersion: '27',
    autoVersion: '27+9-ea',
  },
  java8: {
    info: 'bundledJava8Info',
    path: 'bundledJava8Path',
    what: 'bundled Java 8',
    progress: '8',
    displayName: 'Bundled Java 8 JRE (Temurin)',
    major: 8,
    listedVersion: '8',
    autoVersion: '8u492-b09',
  },
  neoforge: {
    info: 'bundledNeoForgeJdkInfo',
    path: 'bundledNeoForgeJdkPath',
    what: 'NeoForge JDK',
    progress: 'neoforge_jdk',
    displayName: 'Bundled Java 25 JDK (Temurin)',
    major: 25,
    listedVersion: '25.0.3+9',
  },
  neoforge21: {
    info: 'bundledNeoForgeJdk21Info',
    path: 'bundledNeoForgeJdk21Path',
    what: 'NeoForge JDK 21',
    progress: 'neoforge_jdk21',
    displayName: 'Bundled Java 21 JDK (Temurin)',
    major: 21,
    listedVersion: '21',
  },
} as const satisfies Record<Runtime, object>;

const VENDOR = 'Temurin';
// The order they are put in front of the detected list, and the order the automatic Java
// takes the first one known.
const LISTED: readonly Runtime[] = ['java8', 'main', 'neoforge', 'neoforge21'];
const AUTO = ['main', 'java8'] as const;

/** The list entry's name of one of the launcher's own runtimes. */
export const ownRuntimeName = (r: Runtime): string => runtimes[r].displayName;

/** The path of one of the launcher's own runtimes, once known, and what its last check answered. */
export const ownRuntimePath = (s: Pick<SettingsState, (typeof runtimes)[Runtime]['path']>, r: Runtime): string | null => s[runtimes[r].path];
export const ownRuntimeInfo = (s: Pick<SettingsState, (typeof runtimes)[Runtime]['info']>, r: Runtime): BundledJavaStatus | null => s[runtimes[r].info];

/** The runtime a `java-setup-progress` event is of, by its `javaVersion`. */
export function runtimeOfProgress(javaVersion: string): Runtime | undefined {
  return (Object.keys(runtimes) as Runtime[]).find((r) => runtimes[r].progress === javaVersion);
}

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
        for (const r of LISTED) {
          const own = runtimes[r];
          const path = s[own.path];
          if (!path) continue;
          const info = s[own.info];
          list = list.filter((j) => j.path !== path);
          list.unshift({
            path,
            version: info?.version || own.listedVersion,
            majorVersion: info?.majorVersion || own.major,
            vendor: VENDOR,
            displayName: own.displayName,
          });
        }
        set({ javaInstallations: list });
      } catch (e) {
        console.error('Failed to detect Java installations:', e);
        set({ error: failureText(e) });
      }
    },

    checkOwnRuntime: check,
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
        for (const r of AUTO) {
          const own = runtimes[r];
          const path = s[own.path];
          if (!path) continue;
          const info = s[own.info];
          return {
            path,
            version: info?.version || own.autoVersion,
            majorVersion: info?.majorVersion || own.major,
            vendor: VENDOR,
            displayName: own.displayName,
          };
        }
        return s.javaInstallations[0] ?? null;
      }
      return s.javaInstallations.find((j) => j.path === javaPath) ?? null;
    },
  };
});
