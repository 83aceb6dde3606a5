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

/** A launcher file that could not be read, kept aside: its path and the copy's, as the player knows them. */
export interface FileSetAside {
  file: string;
  aside: string;
}

export interface DownloadProgress {
  status: string;
  current: number;
  total: number;
  file_name?: string | null;
  percentage: number;
  error?: string | null;
  error_kind?: import('@/errors/classify').FailureKind;
  /** Files waiting to be tried again after a failed transfer, and the last such failure; absent while none. */
  retrying?: number;
  retry_error?: string;
  retry_kind?: import('@/errors/classify').FailureKind;
  /** That file's next attempt, counted from 1, and its attempts in all; absent while none. */
  attempt?: number;
  attempts?: number;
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
  /** New lines left out of `lines` (all but the newest 500 of a burst). */
  skipped?: number;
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

// The mod commands' records keep their snake_case keys.

export interface ModPreset {
  id: string;
  name: string;
  description: string;
  icon: string;
  mod_slugs: string[];
  recommended: boolean;
}

export interface ModCompatibility {
  slug: string;
  name: string;
  description: string;
  supported_versions: string[];
  supports_fabric: boolean;
}

export interface SkippedMod {
  name: string;
  reason: string;
}

export interface PresetInstallResult {
  installed: string[];
  skipped: SkippedMod[];
}

export interface ModInstallProgress {
  status: string;
  current: number;
  total: number;
  item: string;
}

export interface ModSearchResult {
  project_id: string;
  slug: string;
  title: string;
  description: string;
  author: string;
  icon_url?: string | null;
  downloads: number;
  categories: string[];
  compatible_version?: { version_number?: string; [key: string]: unknown } | null;
  is_compatible: boolean;
}

export interface ModDependencyInfo {
  slug: string;
  name: string;
  is_required: boolean;
  is_already_installed: boolean;
}

export interface CustomModInfo {
  slug: string;
  name: string;
  filename: string;
  version: string;
  modrinth_id?: string | null;
  icon_url?: string | null;
  file_size?: number | null;
  is_manual: boolean;
  installed_at: string;
}

export interface CustomModInstallResult {
  success: boolean;
  mod_info?: CustomModInfo | null;
  dependencies_installed: string[];
  error?: string | null;
}

// Account records as accounts.json holds them; keys travel unchanged to and from the backend.

export const ACCOUNT_TYPES = ['MICROSOFT', 'OFFLINE'] as const;
export type AccountType = (typeof ACCOUNT_TYPES)[number];
export type AuthState = 'authenticated' | 'expired' | 'offline';

export interface AccountProfile {
  username: string;
  uuid: string;
  skinUrl?: string;
  capeUrl?: string;
  /** The player's chosen custom skin on the maker's textures service. */
  activeSkinUrl?: string;
}

export interface AccountTokens {
  refreshToken: string;
  /** The game services token, not the Microsoft one. */
  accessToken: string;
  /** Whole seconds since the epoch. */
  expiresAt: number;
}

export interface Account {
  id: string;
  type: AccountType;
  profile: AccountProfile;
  authState: AuthState;
  tokens?: AccountTokens;
  createdAt: string;
  lastUsedAt?: string;
}

export interface AccountsData {
  accounts: Account[];
  activeAccountId?: string;
}

/** A token answer of the Microsoft token endpoint, as the interface reads it. */
export interface TokenSet {
  access_token: string;
  refresh_token: string;
  expires_in: number;
  token_type: string;
}
