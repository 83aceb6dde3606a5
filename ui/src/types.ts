// Records as the backend sends them (keys unchanged).

export interface Settings {
  javaPath: string;
  defaultMemory: number;
  closeOnLaunch: boolean;
  gameDirectory: string;
  showSnapshots: boolean;
  javaSetupComplete: boolean;
  useSystemJava: boolean;
  disableCreateNoWindow: boolean;
  discordRichPresence: boolean;
  skinsEnabled: boolean;
  skinsEnabledMigrated: boolean;
  downloadConcurrency: number;
  extraJavaArgs: string;
  hide3dViewer: boolean;
  autoOpenConsole: boolean;
}

export interface Profile {
  id: string;
  name: string;
  accountId: string;
  version: string;
  javaPath: string;
  memory: number;
  createdAt: string;
  modLoader?: string | null;
  modPreset?: string | null;
}

export interface ProfileInput {
  name: string;
  accountId: string;
  version: string;
  javaPath?: string | null;
  memory?: number | null;
  modLoader?: string | null;
  modPreset?: string | null;
}

export interface JavaInstallation {
  path: string;
  version: string;
  vendor: string;
  majorVersion: number;
  displayName: string;
}

export interface BundledJavaStatus {
  installed: boolean;
  path?: string | null;
  version?: string | null;
  majorVersion?: number | null;
}

export interface VersionEntry {
  id: string;
  type: string;
  url?: string;
  time?: string;
  releaseTime?: string;
  [key: string]: unknown;
}

export interface VersionManifest {
  latest: { release: string; snapshot: string };
  versions: VersionEntry[];
}

export interface InstalledVersion {
  id: string;
  type: string;
  lastPlayed?: string | null;
}

export interface DownloadProgress {
  status: string;
  current: number;
  total: number;
  file_name?: string | null;
  percentage: number;
  error?: string | null;
  /** Files waiting to be tried again after a failed transfer, and the last such failure; absent while none. */
  retrying?: number;
  retry_error?: string;
}

export interface IntegrityReport {
  [key: string]: unknown;
}

export interface GameCrashInfo {
  exitCode: number;
  logTail?: string | null;
  /** Where the tail comes from: the game's latest.log, or its own output when it wrote no log. */
  logSource?: 'latest.log' | 'output' | null;
}

export interface GameLogChunk {
  lines: string[];
  position: number;
  truncated: boolean;
  fileSize: number;
}

export interface PartnerServerInfo {
  name: string;
  ip: string;
  port: number;
}

export interface ServerTarget {
  address: string;
  port: number;
}

export interface HudSyncResult {
  results: { version: string; updated: boolean; profiles_updated: string[]; error?: string | null }[];
  total_profiles_updated: number;
}
