// Backend operations of the Home page, the Play sequence and the Java set-up that belong to no store.
import { invoke, listen, type Unlisten } from '@/bridge/bridge';
import type { InstalledVersion, Settings } from '@/types';

export interface HardwareInfo {
  cpuModel?: string | null;
  cpuLogicalCores?: number | null;
  ramUsedMb?: number | null;
  ramTotalMb?: number | null;
  diskUsedGb?: number | null;
  diskTotalGb?: number | null;
  ramAvailableMb?: number | null;
  diskAvailableGb?: number | null;
}

export interface ServerPingResult {
  online: number;
  max: number;
  version: string;
  motd: string;
  favicon?: string | null;
}

/** Null until the backend has gathered its snapshot. */
export function getHardwareMetadata(): Promise<HardwareInfo | null> {
  return invoke<HardwareInfo | null>('get_hardware_metadata');
}

export function pingMinecraftServer(host: string, port: number): Promise<ServerPingResult> {
  return invoke<ServerPingResult>('ping_minecraft_server', { host, port });
}

export function openGameLogsFolder(profileId: string | null): Promise<void> {
  return invoke<null>('open_game_logs_folder', { profileId }).then(() => undefined);
}

export function getInstalledVersions(): Promise<InstalledVersion[]> {
  return invoke<InstalledVersion[]>('get_installed_versions');
}

// The Java set-up reads and writes the whole settings record itself and needs its failures.
export function readSettings(): Promise<Settings> {
  return invoke<Settings>('get_settings');
}

export function writeSettings(settings: Settings): Promise<void> {
  return invoke<null>('save_settings', { settings }).then(() => undefined);
}

export function checkSystemJava(): Promise<boolean> {
  return invoke<boolean>('check_system_java');
}

/** Installs the launcher's own Java; answers the path of its executable. */
export function setupBundledJava(forceRedownload?: boolean): Promise<string> {
  return invoke<string>('setup_bundled_java', forceRedownload === undefined ? {} : { forceRedownload });
}

export interface JavaSetupProgress {
  status: string;
  stage: string;
  current: number;
  total: number;
  percentage: number;
  javaVersion: string;
  /** While the download is being retried: the attempt under way or to come (2 for the first retry), of how many. */
  attempt?: number;
  attempts?: number;
  /** The failure that caused the retry. */
  lastError?: string;
}

/** Follows `java-setup-progress`; the answer stops listening, also before the listen has answered. */
export function onJavaSetupProgress(handler: (p: JavaSetupProgress) => void): Unlisten {
  let stop: Unlisten | undefined;
  let stopped = false;
  listen<JavaSetupProgress>('java-setup-progress', (e) => handler(e.payload))
    .then((u) => (stopped ? u() : (stop = u)))
    .catch((e) => console.error('Failed to listen for Java set-up progress:', e));
  return () => {
    stopped = true;
    stop?.();
  };
}
