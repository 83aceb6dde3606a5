// Written from the command table (src/app/command_table.cpp) by tools/command_map: do not edit.
// After changing the table, run `cmake --build build --target command_map`.
import type { AccountTypeArg, FileFiltersArg, JsonValueArg, NoArgs, PartnerServersArg } from './argTypes';
import type { GameLogin, GameProfile, XboxAnswer } from './resultTypes';

// The records the commands answer and the events carry, as their writers write them: a key
// left out when absent is optional, one written as null says so.

export interface DownloadProgress {
  status: string;
  current: number;
  total: number;
  file_name: string;
  percentage: number;
  error?: string;
  error_kind?: 'proxy_refused' | 'disk_full' | 'no_permission' | 'not_found' | 'timeout' | 'unreachable' | 'file_missing' | 'digest_mismatch' | 'connection_lost' | 'size_mismatch' | 'http_status' | 'disk' | 'request';
  retrying?: number;
  retry_error?: string;
  retry_kind?: 'proxy_refused' | 'disk_full' | 'no_permission' | 'not_found' | 'timeout' | 'unreachable' | 'file_missing' | 'digest_mismatch' | 'connection_lost' | 'size_mismatch' | 'http_status' | 'disk' | 'request';
  attempt?: number;
  attempts?: number;
}

export interface HardwareInfo {
  cpuModel: string | null;
  cpuLogicalCores: number | null;
  ramUsedMb: number | null;
  ramTotalMb: number | null;
  diskUsedGb: number | null;
  diskTotalGb: number | null;
  ramAvailableMb: number | null;
  diskAvailableGb: number | null;
}

export interface SkippedItem {
  name: string;
  reason: string;
}

export interface CopySettingsResult {
  copied: string[];
  skipped: SkippedItem[];
}

export interface Profile {
  id: string;
  name: string;
  accountId: string;
  version: string;
  javaPath: string;
  memory: number;
  createdAt: string;
  modLoader: string | null;
  modPreset: string | null;
}

export interface ProfileModFile {
  filename: string;
  size: number;
}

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

export interface DirectoryValidation {
  valid: boolean;
  path: string;
  reason: string | null;
  has_versions: boolean;
  has_libraries: boolean;
  has_assets: boolean;
  version_count: number;
}

export interface EndpointResult {
  host: string;
  url: string;
  dnsOk: boolean;
  dnsMs: number | null;
  dnsError: string | null;
  resolvedIps: string[];
  httpOk: boolean;
  httpMs: number | null;
  httpStatus: number | null;
  httpError: string | null;
}

export interface NetworkDiagnostics {
  timestamp: string;
  endpoints: EndpointResult[];
  allOk: boolean;
  summary: string;
}

export interface PartialDownloadCleanup {
  files_removed: number;
  bytes_freed: number;
}

export interface InstalledVersion {
  id: string;
  type: string;
  lastPlayed: string | null;
}

export interface LatestVersions {
  release: string;
  snapshot: string;
}

export interface VersionInfo {
  id: string;
  type: string;
  url: string;
  time: string;
  releaseTime: string;
}

export interface VersionManifest {
  latest: LatestVersions;
  versions: VersionInfo[];
}

export interface IntegrityIssue {
  name: string;
  path: string;
  issue: string;
  actualSize: number | null;
  expectedSize: number | null;
}

export interface IntegrityReport {
  versionId: string;
  totalFiles: number;
  verified: number;
  missing: number;
  corrupted: number;
  repaired: number;
  issues: IntegrityIssue[];
  isPlayable: boolean;
}

export interface BundledJavaStatus {
  installed: boolean;
  path: string | null;
  version: string;
  majorVersion: number;
}

export interface JavaInstallation {
  path: string;
  version: string;
  majorVersion: number;
  vendor: string;
  displayName: string;
}

export interface JavaTestResult {
  javaPath: string;
  success: boolean;
  exitCode: number | null;
  stdout: string;
  stderr: string;
  spawnError: string | null;
  usedCreateNoWindow: boolean;
}

export interface AccountProfile {
  username: string;
  uuid: string;
  skinUrl?: string;
  capeUrl?: string;
  activeSkinUrl?: string;
}

export interface AccountTokens {
  refreshToken: string;
  accessToken: string;
  expiresAt: number;
}

export interface Account {
  id: string;
  type: 'MICROSOFT' | 'OFFLINE';
  profile: AccountProfile;
  authState: 'authenticated' | 'expired' | 'offline';
  tokens?: AccountTokens;
  createdAt: string;
  lastUsedAt?: string;
}

export interface OAuthUrlResult {
  url: string;
  state: string;
  code_verifier: string;
}

export interface AccountsData {
  activeAccountId?: string;
  accounts: Account[];
}

export interface OAuthCode {
  code: string;
}

export interface FabricStatus {
  minecraft_version: string;
  current_loader_version: string | null;
  latest_loader_version: string | null;
  current_api_version: string | null;
  latest_api_version: string | null;
  loader_update_available: boolean;
  api_update_available: boolean;
  error: string | null;
}

export interface GameCrashInfo {
  exitCode: number;
  logTail: string | null;
  logSource: 'latest.log' | 'output' | null;
}

export interface GameLogChunk {
  lines: string[];
  position: number;
  truncated: boolean;
  fileSize: number;
  skipped: number;
}

export interface LogTail {
  content: string;
  lines: number;
  truncated: boolean;
}

export interface ModCompatibility {
  slug: string;
  name: string;
  description: string;
  supported_versions: string[];
  supports_fabric: boolean;
}

export interface ModDependencyInfo {
  slug: string;
  name: string;
  is_required: boolean;
  is_already_installed: boolean;
}

export interface ModPreset {
  id: string;
  name: string;
  description: string;
  icon: string;
  mod_slugs: string[];
  recommended: boolean;
}

export interface CustomModInfo {
  slug: string;
  name: string;
  filename: string;
  version: string;
  modrinth_id: string | null;
  icon_url: string | null;
  file_size: number | null;
  is_manual: boolean;
  installed_at: string;
}

export interface CustomModInstallResult {
  success: boolean;
  mod_info: CustomModInfo | null;
  dependencies_installed: string[];
  error: string | null;
}

export interface SkippedMod {
  name: string;
  reason: string;
}

export interface PresetInstallResult {
  installed: string[];
  skipped: SkippedMod[];
}

export interface ModrinthHashes {
  sha1: string | null;
  sha512: string | null;
}

export interface ModrinthFile {
  url: string;
  filename: string;
  primary: boolean;
  size: number;
  hashes: ModrinthHashes | null;
}

export interface ModrinthDependency {
  project_id: string | null;
  version_id: string | null;
  dependency_type: string;
}

export interface ModrinthVersion {
  id: string;
  project_id: string;
  name: string;
  version_number: string;
  game_versions: string[];
  loaders: string[];
  files: ModrinthFile[];
  dependencies: ModrinthDependency[];
  version_type: string;
}

export interface ModSearchResult {
  project_id: string;
  slug: string;
  title: string;
  description: string;
  author: string;
  icon_url: string | null;
  downloads: number;
  categories: string[];
  compatible_version: ModrinthVersion | null;
  is_compatible: boolean;
}

export interface HudVersionSyncResult {
  version: string;
  updated: boolean;
  profiles_updated: string[];
  error: string | null;
}

export interface HudSyncResult {
  results: HudVersionSyncResult[];
  total_profiles_updated: number;
}

export interface SystemInfo {
  os: string;
  osVersion: string;
  arch: string;
}

export interface ServerPingResult {
  online: number;
  max: number;
  version: string | null;
  motd: string | null;
  favicon: string | null;
}

export interface JavaSetupProgress {
  status: string;
  stage: string;
  current: number;
  total: number;
  percentage: number;
  javaVersion: string;
  attempt?: number;
  attempts?: number;
  lastError?: string;
}

export interface ModInstallProgress {
  status: string;
  current: number;
  total: number;
  item: string;
}

export interface FabricUpdateProgress {
  message: string;
  phase: string;
}

export interface LogRecord {
  message: string;
  level: number;
}

export interface FileSetAside {
  file: string;
  aside: string;
}

/** Every launcher command: how it runs, the arguments it reads (an optional one may be
 * absent or null) and what it answers. */
export interface LauncherCommandMap {
  get_download_progress: { kind: 'at-once'; args: NoArgs; result: DownloadProgress };
  get_hardware_metadata: { kind: 'at-once'; args: NoArgs; result: HardwareInfo | null };
  get_total_memory_mb: { kind: 'at-once'; args: NoArgs; result: number };
  is_game_running: { kind: 'at-once'; args: NoArgs; result: boolean };
  clean_temp_profiles: { kind: 'at-once'; args: NoArgs; result: number };
  clear_data_directory: { kind: 'at-once'; args: NoArgs; result: null };
  copy_minecraft_settings: { kind: 'at-once'; args: { profileId: string }; result: CopySettingsResult };
  create_profile: { kind: 'at-once'; args: { name: string; accountId: string; version: string; javaPath?: string | null; memory?: number | null; modLoader?: string | null; modPreset?: string | null }; result: Profile };
  delete_profile: { kind: 'at-once'; args: { id: string }; result: null };
  fetch_remote_bytes: { kind: 'task'; args: { url: string }; result: number[] };
  get_config_directory: { kind: 'at-once'; args: NoArgs; result: string };
  get_data_directory: { kind: 'at-once'; args: NoArgs; result: string };
  get_game_directory: { kind: 'at-once'; args: NoArgs; result: string };
  get_install_directory: { kind: 'at-once'; args: NoArgs; result: string };
  get_java_directory: { kind: 'at-once'; args: NoArgs; result: string };
  get_logs_directory: { kind: 'at-once'; args: NoArgs; result: string };
  get_profile_game_dir: { kind: 'at-once'; args: { profileId: string }; result: string };
  get_profile_mods: { kind: 'at-once'; args: { profileId: string }; result: ProfileModFile[] };
  get_profiles: { kind: 'at-once'; args: NoArgs; result: Profile[] };
  get_selected_profile: { kind: 'at-once'; args: NoArgs; result: Profile | null };
  get_settings: { kind: 'at-once'; args: NoArgs; result: Settings };
  get_skins_enabled: { kind: 'at-once'; args: NoArgs; result: boolean };
  move_profile_mods: { kind: 'at-once'; args: { fromProfileId: string; toProfileId: string }; result: null };
  read_file_bytes: { kind: 'task'; args: { path: string }; result: number[] };
  save_settings: { kind: 'at-once'; args: { settings: Settings }; result: null };
  set_selected_profile: { kind: 'at-once'; args: { id: string }; result: null };
  show_file_dialog: { kind: 'task'; args: { title: string; filters: FileFiltersArg }; result: string | null };
  update_profile: { kind: 'at-once'; args: { id: string; name?: string | null; accountId?: string | null; version?: string | null; javaPath?: string | null; memory?: number | null; modLoader?: string | null; modPreset?: string | null }; result: Profile };
  validate_minecraft_directory: { kind: 'at-once'; args: { path: string }; result: DirectoryValidation };
  run_network_diagnostics: { kind: 'task'; args: NoArgs; result: NetworkDiagnostics };
  set_exception_session_id: { kind: 'at-once'; args: { sessionId: string }; result: null };
  clear_partial_downloads: { kind: 'at-once'; args: NoArgs; result: PartialDownloadCleanup };
  download_version: { kind: 'task'; args: { versionId: string }; result: null };
  get_installed_versions: { kind: 'at-once'; args: NoArgs; result: InstalledVersion[] };
  get_version_manifest: { kind: 'task'; args: NoArgs; result: VersionManifest };
  repair_profile_integrity: { kind: 'task'; args: { versionId: string }; result: IntegrityReport };
  verify_profile_integrity: { kind: 'at-once'; args: { versionId: string }; result: IntegrityReport };
  check_bundled_java: { kind: 'at-once'; args: NoArgs; result: BundledJavaStatus };
  check_bundled_java_8: { kind: 'at-once'; args: NoArgs; result: BundledJavaStatus };
  check_bundled_neoforge_jdk: { kind: 'at-once'; args: NoArgs; result: BundledJavaStatus };
  check_bundled_neoforge_jdk21: { kind: 'at-once'; args: NoArgs; result: BundledJavaStatus };
  check_system_java: { kind: 'at-once'; args: NoArgs; result: boolean };
  detect_java: { kind: 'at-once'; args: NoArgs; result: string[] };
  detect_java_installations: { kind: 'at-once'; args: NoArgs; result: JavaInstallation[] };
  get_bundled_java_8_path: { kind: 'at-once'; args: NoArgs; result: string | null };
  get_bundled_java_path: { kind: 'at-once'; args: NoArgs; result: string | null };
  get_bundled_neoforge_jdk21_path: { kind: 'at-once'; args: NoArgs; result: string | null };
  get_bundled_neoforge_jdk_path: { kind: 'at-once'; args: NoArgs; result: string | null };
  get_java_path: { kind: 'task'; args: NoArgs; result: string };
  get_required_java_version: { kind: 'at-once'; args: { minecraftVersion: string }; result: number };
  setup_bundled_java: { kind: 'task'; args: { forceRedownload?: boolean | null }; result: string };
  setup_bundled_java_8: { kind: 'task'; args: { forceRedownload?: boolean | null }; result: string };
  setup_bundled_neoforge_jdk: { kind: 'task'; args: { forceRedownload?: boolean | null }; result: string };
  setup_bundled_neoforge_jdk21: { kind: 'task'; args: { forceRedownload?: boolean | null }; result: string };
  test_java_launch: { kind: 'task'; args: NoArgs; result: JavaTestResult };
  add_account: { kind: 'at-once'; args: { accountType: AccountTypeArg; username?: string | null }; result: Account };
  authenticate_minecraft: { kind: 'task'; args: { xstsToken: string; userHash: string }; result: GameLogin };
  authenticate_xbox_live: { kind: 'task'; args: { accessToken: string }; result: XboxAnswer };
  authenticate_xsts: { kind: 'task'; args: { xblToken: string }; result: XboxAnswer };
  exchange_code_for_tokens: { kind: 'task'; args: { authCode: string; codeVerifier: string }; result: Record<string, string> };
  fetch_minecraft_profile: { kind: 'task'; args: { accessToken: string }; result: GameProfile };
  generate_oauth_url: { kind: 'at-once'; args: NoArgs; result: OAuthUrlResult };
  get_accounts: { kind: 'at-once'; args: NoArgs; result: AccountsData };
  get_active_account: { kind: 'at-once'; args: NoArgs; result: Account | null };
  open_browser_url: { kind: 'at-once'; args: { url: string }; result: null };
  open_oauth_webview: { kind: 'task'; args: { oauthUrl: string; expectedState: string }; result: string };
  perform_microsoft_oauth: { kind: 'at-once'; args: { state: string }; result: OAuthCode };
  refresh_microsoft_tokens: { kind: 'task'; args: { refreshToken: string }; result: Record<string, string> };
  remove_account: { kind: 'at-once'; args: { accountId: string }; result: null };
  save_accounts: { kind: 'at-once'; args: { accountsData: AccountsData }; result: null };
  set_active_account: { kind: 'at-once'; args: { accountId: string }; result: null };
  update_account_active_skin: { kind: 'at-once'; args: { accountId: string; skinUrl?: string | null }; result: null };
  get_fabric_loader_version: { kind: 'task'; args: { minecraftVersion: string }; result: string };
  get_fabric_status: { kind: 'task'; args: { profileId: string }; result: FabricStatus };
  get_forge_version: { kind: 'at-once'; args: { minecraftVersion: string }; result: string };
  get_neoforge_version: { kind: 'at-once'; args: { minecraftVersion: string }; result: string };
  install_fabric: { kind: 'task'; args: { minecraftVersion: string }; result: string };
  install_forge: { kind: 'task'; args: { minecraftVersion: string }; result: string };
  install_neoforge: { kind: 'task'; args: { minecraftVersion: string }; result: string };
  is_fabric_installed: { kind: 'at-once'; args: { minecraftVersion: string }; result: boolean };
  is_forge_installed: { kind: 'at-once'; args: { minecraftVersion: string }; result: boolean };
  is_neoforge_installed: { kind: 'at-once'; args: { minecraftVersion: string }; result: boolean };
  update_fabric_components: { kind: 'task'; args: { profileId: string }; result: FabricStatus };
  get_game_crash_info: { kind: 'at-once'; args: NoArgs; result: GameCrashInfo | null };
  get_game_log: { kind: 'at-once'; args: { profileId?: string | null; position: number }; result: GameLogChunk };
  get_log_tail: { kind: 'at-once'; args: { lines?: number | null }; result: LogTail };
  kill_game: { kind: 'at-once'; args: NoArgs; result: null };
  launch_game: { kind: 'task'; args: { profileId: string; version: string; javaPath: string; memory: number; modLoader?: string | null; serverAddress?: string | null; serverPort?: number | null; partners: PartnerServersArg }; result: null };
  open_folder: { kind: 'at-once'; args: { path: string }; result: null };
  open_game_logs_folder: { kind: 'at-once'; args: { profileId?: string | null }; result: null };
  check_mod_version_support: { kind: 'task'; args: { slug: string; minecraftVersion: string }; result: boolean };
  clear_mods: { kind: 'at-once'; args: NoArgs; result: null };
  clear_profile_mods: { kind: 'at-once'; args: { profileId: string }; result: null };
  set_aside_profile_mods: { kind: 'at-once'; args: { profileId: string }; result: string | null };
  clear_skin_loader_cache: { kind: 'at-once'; args: NoArgs; result: number };
  get_installed_mods: { kind: 'at-once'; args: NoArgs; result: string[] };
  get_mod_compatibility: { kind: 'task'; args: NoArgs; result: Record<string, ModCompatibility> };
  get_mod_dependencies: { kind: 'task'; args: { slug: string; minecraftVersion: string; profileId: string; modLoader?: string | null }; result: ModDependencyInfo[] };
  get_presets: { kind: 'at-once'; args: NoArgs; result: ModPreset[] };
  get_profile_custom_mods: { kind: 'at-once'; args: { profileId: string }; result: CustomModInfo[] };
  get_profile_mod_files: { kind: 'at-once'; args: { profileId: string }; result: string[] };
  get_supported_hud_versions: { kind: 'at-once'; args: NoArgs; result: string[] };
  install_custom_mod: { kind: 'task'; args: { profileId: string; slug: string; minecraftVersion: string; installDependencies: boolean; modLoader?: string | null }; result: CustomModInstallResult };
  install_hud_mod: { kind: 'task'; args: { profileId: string; minecraftVersion: string; modLoader?: string | null }; result: null };
  install_manual_mod: { kind: 'task'; args: { profileId: string; sourcePath: string }; result: CustomModInfo };
  install_mod_preset: { kind: 'task'; args: { profileId: string; presetId: string; minecraftVersion: string; modLoader: string }; result: PresetInstallResult };
  remove_custom_mod: { kind: 'at-once'; args: { profileId: string; slug: string }; result: null };
  search_modrinth_mods: { kind: 'task'; args: { query: string; minecraftVersion: string; loader?: string | null; limit?: number | null; offset?: number | null }; result: ModSearchResult[] };
  set_skins_enabled: { kind: 'at-once'; args: { enabled: boolean }; result: null };
  sync_hud_mods: { kind: 'task'; args: NoArgs; result: HudSyncResult };
  end_session: { kind: 'task'; args: { sessionId: string }; result: null };
  fetch_api: { kind: 'task'; args: { url: string }; result: unknown };
  get_system_info: { kind: 'at-once'; args: NoArgs; result: SystemInfo };
  post_api: { kind: 'task'; args: { url: string; body: JsonValueArg }; result: unknown };
  send_heartbeat: { kind: 'task'; args: { sessionId: string }; result: null };
  send_test_exception: { kind: 'task'; args: NoArgs; result: string };
  discord_clear: { kind: 'at-once'; args: NoArgs; result: null };
  discord_connect: { kind: 'at-once'; args: NoArgs; result: null };
  discord_disconnect: { kind: 'at-once'; args: NoArgs; result: null };
  discord_set_launcher: { kind: 'at-once'; args: NoArgs; result: null };
  discord_set_playing: { kind: 'at-once'; args: { version: string }; result: null };
  ping_minecraft_server: { kind: 'task'; args: { host: string; port: number }; result: ServerPingResult };
}

/** What the backend sends the page unasked: each event's payload. */
export interface LauncherEventMap {
  'download-progress': DownloadProgress;
  'java-setup-progress': JavaSetupProgress;
  'mod-install-progress': ModInstallProgress;
  'fabric-update-progress': FabricUpdateProgress;
  'log://log': LogRecord;
  'launcher-file-set-aside': FileSetAside;
}
