import type { FailureKind } from '@/errors/classify';
import { failureText } from '@/lib/failure';
import type { Unlisten } from '@/services/events';
import * as backend from '@/services/versions';
import type { DownloadProgress, InstalledVersion, IntegrityReport, VersionManifest } from '@/bridge/commandMap.generated';
import { create } from './store';

interface VersionState {
  manifest: VersionManifest | null;
  installedVersions: InstalledVersion[];
  downloadProgress: DownloadProgress | null;
  /** The failure event of the last download, kept past its answer for the kind beside its text. */
  downloadFailure: DownloadProgress | null;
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
  downloadFailure: null,
  isDownloading: false,
  isLoading: false,
  error: null,

  async fetchManifest() {
    set({ isLoading: true, error: null });
    try {
      const manifest = await backend.getVersionManifest();
      set({ manifest, isLoading: false });
    } catch (e) {
      set({ error: failureText(e), isLoading: false });
    }
  },

  async fetchInstalledVersions() {
    try {
      set({ installedVersions: await backend.getInstalledVersions() });
    } catch (e) {
      set({ error: failureText(e) });
    }
  },

  async downloadVersion(versionId) {
    set({ isDownloading: true, error: null, downloadProgress: null, downloadFailure: null });
    try {
      await backend.downloadVersion(versionId);
      await get().fetchInstalledVersions();
      set({ isDownloading: false, downloadProgress: null });
    } catch (e) {
      set({ error: failureText(e), isDownloading: false, downloadProgress: null });
    }
  },

  setupProgressListener() {
    return backend.onDownloadProgress((downloadProgress) =>
      set(downloadProgress.status === 'Error' ? { downloadProgress, downloadFailure: downloadProgress } : { downloadProgress }),
    );
  },

  async verifyProfileIntegrity(versionId) {
    try {
      return await backend.verifyProfileIntegrity(versionId);
    } catch (e) {
      set({ error: failureText(e) });
      throw e;
    }
  },

  async repairProfileIntegrity(versionId) {
    try {
      return await backend.repairProfileIntegrity(versionId);
    } catch (e) {
      set({ error: failureText(e) });
      throw e;
    }
  },
}));

/** The kind of the store's error, where the download's failure event named it for that text. */
export function downloadErrorKind(state: Pick<VersionState, 'error' | 'downloadFailure'>): FailureKind | undefined {
  const f = state.downloadFailure;
  return state.error && f?.error === state.error ? f.error_kind : undefined;
}
