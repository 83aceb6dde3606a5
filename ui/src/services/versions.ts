// The game's versions: the manifest, the installed ones, their download and their integrity.
import { invoke, type Unlisten } from '@/bridge/bridge';
import type { DownloadProgress, InstalledVersion, IntegrityReport, VersionManifest } from '@/bridge/commandMap.generated';
import { follow } from './events';

export function getVersionManifest(): Promise<VersionManifest> {
  return invoke('get_version_manifest');
}

export function getInstalledVersions(): Promise<InstalledVersion[]> {
  return invoke('get_installed_versions');
}

export function downloadVersion(versionId: string): Promise<void> {
  return invoke('download_version', { versionId }).then(() => undefined);
}

export function verifyProfileIntegrity(versionId: string): Promise<IntegrityReport> {
  return invoke('verify_profile_integrity', { versionId });
}

export function repairProfileIntegrity(versionId: string): Promise<IntegrityReport> {
  return invoke('repair_profile_integrity', { versionId });
}

/** Follows `download-progress`; the answer stops it, also before the listen has answered. */
export function onDownloadProgress(handler: (p: DownloadProgress) => void): Unlisten {
  return follow('download-progress', handler, 'Failed to listen for download progress:');
}
