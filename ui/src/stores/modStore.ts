// The Profiles page's mod state: mod loaders, presets and their compatibility, and the
// installations under way.
import { Analytics } from '@/analytics/Analytics';
import { failureText } from '@/lib/failure';
import type { Subscription, Unlisten } from '@/services/events';
import { loaderOf } from '@/lib/loaders';
import * as backend from '@/services/mods';
import type { InstallableLoader } from '@/services/mods';
import type {
  CustomModInfo,
  CustomModInstallResult,
  ModCompatibility,
  ModInstallProgress,
  ModPreset,
  PresetInstallResult,
  SkippedMod,
} from '@/bridge/commandMap.generated';
import { create } from './store';

export const COMPATIBILITY_TTL_MS = 300_000;

export type ProgressSubscription = Subscription;

interface ModState {
  isInstalling: boolean;
  installProgress: ModInstallProgress | null;
  installedMods: string[];
  skippedMods: SkippedMod[];
  /** By loader, then by game version: whether the loader is installed, as last asked. */
  loaderInstalled: Partial<Record<InstallableLoader, Record<string, boolean>>>;
  error: string | null;
  presets: ModPreset[];
  modCompatibility: Record<string, ModCompatibility>;
  isLoadingCompatibility: boolean;
  compatibilityError: string | null;
  lastFetchAttempt: number;

  fetchPresets(): Promise<void>;
  fetchModCompatibility(force?: boolean): Promise<boolean>;
  resetInstallState(): void;
  /** A failure is logged and answers false. */
  checkLoaderInstalled(loader: InstallableLoader, version: string): Promise<boolean>;
  installLoader(loader: InstallableLoader, version: string): Promise<void>;
  installModPreset(profileId: string, presetId: string, version: string, loader: string): Promise<PresetInstallResult>;
  clearProfileMods(profileId: string): Promise<void>;
  /** Listens to `mod-install-progress`; the answer stops it, and its `ready` tells when it listens. */
  setupProgressListener(): ProgressSubscription;
  installCustomMod(profileId: string, slug: string, version: string, installDependencies: boolean, loader?: string | null): Promise<CustomModInstallResult>;
  installManualMod(profileId: string, sourcePath: string): Promise<CustomModInfo>;
  getCompatibleModsForPreset(presetId: string, version: string): string[];
  getIncompatibleModsForPreset(presetId: string, version: string): string[];
}

/** What the Mod Presets tab shows of a compatibility failure. */
export function compatibilityErrorText(failure: unknown): string {
  const text = failureText(failure);
  if (text.includes('Failed to fetch') || text.includes('network')) return 'Unable to connect to Modrinth. Check your internet connection.';
  if (text.includes('timeout')) return 'Connection timed out. Please try again.';
  return text;
}

export const useModStore = create<ModState>()((set, get) => {
  // Runs an installation under the store's flags; a failure lands in `error` and is passed on.
  const installing = async <T>(run: () => Promise<T>, extra: Partial<ModState> = {}): Promise<T> => {
    set({ isInstalling: true, error: null, ...extra });
    try {
      const value = await run();
      set({ isInstalling: false });
      return value;
    } catch (e) {
      set({ isInstalling: false, error: failureText(e) });
      throw e;
    }
  };

  // A look-up whose failure is logged under its own words and passed on.
  const logged = async <T>(what: string, run: () => Promise<T>): Promise<T> => {
    try {
      return await run();
    } catch (e) {
      console.error(what, e);
      throw e;
    }
  };

  const recordInstalled = (loader: InstallableLoader, version: string, installed: boolean) =>
    set((s) => ({ loaderInstalled: { ...s.loaderInstalled, [loader]: { ...s.loaderInstalled[loader], [version]: installed } } }));

  const compatibleSplit = (presetId: string, version: string) => {
    const preset = get().presets.find((p) => p.id === presetId);
    if (!preset) return { compatible: [], incompatible: [] };
    const table = get().modCompatibility;
    const fits = (slug: string) => table[slug]?.supported_versions?.includes(version) ?? false;
    return { compatible: preset.mod_slugs.filter(fits), incompatible: preset.mod_slugs.filter((s) => !fits(s)) };
  };

  return {
    isInstalling: false,
    installProgress: null,
    installedMods: [],
    skippedMods: [],
    loaderInstalled: {},
    error: null,
    presets: [],
    modCompatibility: {},
    isLoadingCompatibility: false,
    compatibilityError: null,
    lastFetchAttempt: 0,

    async fetchPresets() {
      const presets = await logged('Failed to fetch presets:', backend.getPresets);
      set({ presets });
    },

    async fetchModCompatibility(force = false) {
      const s = get();
      if (!force && Object.keys(s.modCompatibility).length > 0 && Date.now() - s.lastFetchAttempt < COMPATIBILITY_TTL_MS) return true;
      if (s.isLoadingCompatibility) return false;
      set({ isLoadingCompatibility: true, compatibilityError: null, lastFetchAttempt: Date.now() });
      try {
        const answer = await backend.getModCompatibility();
        if (!answer || Object.keys(answer).length === 0) {
          set({ isLoadingCompatibility: false, compatibilityError: 'No mod data received. Check your internet connection.' });
          return false;
        }
        set({ isLoadingCompatibility: false, modCompatibility: answer });
        return true;
      } catch (e) {
        console.error('Failed to fetch mod compatibility:', e);
        set({ isLoadingCompatibility: false, compatibilityError: compatibilityErrorText(e) });
        return false;
      }
    },

    resetInstallState() {
      set({ isInstalling: false, installProgress: null, error: null, skippedMods: [] });
    },

    async checkLoaderInstalled(loader, version) {
      try {
        const installed = await backend.isLoaderInstalled(loader, version);
        recordInstalled(loader, version, installed);
        return installed;
      } catch (e) {
        console.error(`Failed to check ${loaderOf(loader)?.name} installation:`, e);
        return false;
      }
    },

    async installLoader(loader, version) {
      await installing(() => backend.installLoader(loader, version));
      recordInstalled(loader, version, true);
    },

    async installModPreset(profileId, presetId, version, loader) {
      const result = await installing(() => backend.installModPreset(profileId, presetId, version, loader), { skippedMods: [] });
      set({ installedMods: result.installed, skippedMods: result.skipped });
      Analytics.track('mod_preset_install', {
        presetId,
        mcVersion: version,
        installedCount: result.installed.length,
        skippedCount: result.skipped.length,
      });
      return result;
    },

    async clearProfileMods(profileId) {
      await logged('Failed to clear profile mods:', () => backend.clearProfileMods(profileId));
      set({ installedMods: [], skippedMods: [] });
    },

    setupProgressListener() {
      return backend.onModInstallProgress((installProgress) => set({ installProgress }));
    },

    installCustomMod(profileId, slug, version, installDependencies, loader) {
      return installing(() => backend.installCustomMod(profileId, slug, version, installDependencies, loader));
    },

    installManualMod(profileId, sourcePath) {
      return installing(() => backend.installManualMod(profileId, sourcePath));
    },

    getCompatibleModsForPreset: (presetId, version) => compatibleSplit(presetId, version).compatible,
    getIncompatibleModsForPreset: (presetId, version) => compatibleSplit(presetId, version).incompatible,
  };
});

// The Profiles page's one subscription to installation progress; a preset installation waits for it.
let pageSubscription: ProgressSubscription | null = null;

/** Subscribes the Profiles page to `mod-install-progress`; the answer ends the subscription. */
export function listenForModProgress(): Unlisten {
  const mine = useModStore.getState().setupProgressListener();
  pageSubscription = mine;
  return () => {
    if (pageSubscription === mine) pageSubscription = null;
    mine();
  };
}

/** Installs a preset into a profile or a staging identifier, as a profile save needs it. */
export async function installPresetInto(profileId: string, version: string, loader: string, presetId: string): Promise<PresetInstallResult> {
  if (!pageSubscription) listenForModProgress();
  await pageSubscription?.ready;
  const store = useModStore.getState();
  store.resetInstallState();
  const result = await store.installModPreset(profileId, presetId, version, loader);
  if (result.installed.length === 0 && result.skipped.length > 0) {
    throw new Error(`Failed to install mods: ${result.skipped.map((s) => s.name).join(', ')}`);
  }
  if (result.skipped.length > 0) console.warn('Some mods were skipped:', result.skipped);
  return result;
}

/** Loads the mod data of the Mod Presets tab; a presets failure is only logged. */
export async function loadModData(force: boolean): Promise<void> {
  const mods = useModStore.getState();
  await mods.fetchPresets().catch(() => {});
  await mods.fetchModCompatibility(force);
}

// Loaded once with the page's code.
void useModStore
  .getState()
  .fetchPresets()
  .catch((e) => console.error('Failed to initialize presets:', e));
