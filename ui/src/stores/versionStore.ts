import { invoke, listen, type Unlisten } from '@/bridge/bridge';
import { failureText } from '@/lib/failure';
import type { DownloadProgress, InstalledVersion, IntegrityReport, VersionManifest } from '@/types';
import { create } from './store';

interface VersionState {
  manifest: VersionManifest | null;
  installedVersions: InstalledVersion[];
  downloadProgress: DownloadProgress | null;
  isDownloading: boolean;
  isLoading: boolean;
  error: string | null;

  fetchManifest(): Promise<void>;
  fetchInstalledVersions(): Promise<void>;
  downloadVersion(versionId: string): Promise<void>;
  setupProgressListener(): Unlisten;
  verifyProfileIntegrity(versionId: string): Promise<IntegrityReport>;
  repairProfileIntegrity(versionId: string): Promise<IntegrityReport>;
}

export const useVersionStore = create<VersionState>()((set, get) => ({
  manifest: null,
  installedVersions: [],
  downloadProgress: null,
  isDownloading: false,
  isLoading: false,
  error: null,

  async fetchManifest() {
    set({ isLoading: true, error: null });
    try {
      const manifest = await invoke<VersionManifest>('get_version_manifest');
      set({ manifest, isLoading: false });
    } catch (e) {
      set({ error: failureText(e), isLoading: false });
    }
  },

  async fetchInstalledVersions() {
    try {
      set({ installedVersions: await invoke<InstalledVersion[]>('get_installed_versions') });
    } catch (e) {
      set({ error: failureText(e) });
    }
  },

  async downloadVersion(versionId) {
    set({ isDownloading: true, error: null, downloadProgress: null });
    try {
      await invoke('download_version', { versionId });
      await get().fetchInstalledVersions();
      set({ isDownloading: false, downloadProgress: null });
    } catch (e) {
      set({ error: failureText(e), isDownloading: false, downloadProgress: null });
    }
  },

  setupProgressListener() {
    // The listen call answers later; a stop that comes first still takes effect.
    let stop: Unlisten | undefined;
    let stopped = false;
    listen<DownloadProgress>('download-progress', (e) => set({ downloadProgress: e.payload }))
      .then((u) => (stopped ? u() : (stop = u)))
      .catch((e) => console.error('Failed to listen for download progress:', e));
    return () => {
      stopped = true;
      stop?.();
    };
  },

  async verifyProfileIntegrity(versionId) {
    try {
      return await invoke<IntegrityReport>('verify_profile_integrity', { versionId });
    } catch (e) {
      set({ error: failureText(e) });
      throw e;
    }
  },

  async repairProfileIntegrity(versionId) {
    try {
      return await invoke<IntegrityReport>('repair_profile_integrity', { versionId });
    } catch (e) {
      set({ error: failureText(e) });
      throw e;
    }
  },
}));
