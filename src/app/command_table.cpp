/*
 * Describes the commands and events as data: for a command its name, kind, arguments and answer
 * type, for an event its name and payload type. Handlers are not kept here; they are bound by name
 * on a Registry, so a name has to be spelt the same in both places. Each table is built on the
 * first call of its function and stays constant after that. find_command searches the command
 * table and hands out pointers into it, which is why the tables are shared by reference and not
 * copied.
 */
#include "lib/command.h"

#include "app/app.h"
#include "commands/accounts/accounts.h"
#include "commands/downloader/download_version.h"
#include "commands/downloader/installed.h"
#include "commands/downloader/verify.h"
#include "commands/hardware/hardware.h"
#include "commands/java/detection.h"
#include "commands/java/progress.h"
#include "commands/java/runtimes.h"
#include "commands/launcher/game_process.h"
#include "commands/loaders/progress.h"
#include "commands/logs/game_logs.h"
#include "commands/mods/custom_install.h"
#include "commands/mods/fabric_update.h"
#include "commands/mods/hud_install.h"
#include "commands/mods/mod_compat.h"
#include "commands/mods/mod_search.h"
#include "commands/mods/modrinth_cache.h"
#include "commands/mods/preset_install.h"
#include "commands/mods/presets.h"
#include "commands/network/network.h"
#include "commands/oauth/oauth.h"
#include "commands/profiles/mod_records.h"
#include "commands/profiles/profile_folders.h"
#include "commands/profiles/profiles.h"
#include "commands/servers/status_ping.h"
#include "commands/settings/data_clearing.h"
#include "commands/settings/settings.h"
#include "core/launcher_file.h"
#include "core/record.h"
#include "minecraft/version/manifest.h"

// The records the table names, declared beside their fields in their domains' sources.
namespace corvalith::commands::accounts {
// The pointer parameter is there to pick the overload by type. Argument-dependent lookup finds the
// function from an Account pointer only because it is declared in Account's own namespace, so each
// declaration in this group has to stay in the namespace of its type. add_account answers one
// Account, get_active_account an optional one.
const rec::Record<Account>& record_of(const Account*);
// Used in both directions: get_accounts answers this type and save_accounts takes it as its
// argument, so a change to its fields touches what is read as well as what is sent.
const rec::Record<AccountsData>& record_of(const AccountsData*);
}  // namespace corvalith::commands::accounts
namespace corvalith::commands::downloader {
// Serves a command and an event: get_download_progress answers this type, and "download-progress"
// carries it. A change to its fields reaches both.
const rec::Record<DownloadProgress>& record_of(const DownloadProgress*);
// Shared by verify_profile_integrity, which is listed as AtOnce, and repair_profile_integrity,
// which is listed as Task; both answer the same shape.
const rec::Record<IntegrityReport>& record_of(const IntegrityReport*);
}  // namespace corvalith::commands::downloader
namespace corvalith::commands::java {
// Named by the event table alone, for "java-setup-progress". The setup commands themselves answer
// a string.
const rec::Record<JavaSetupProgress>& record_of(const JavaSetupProgress*);
}  // namespace corvalith::commands::java
namespace corvalith::commands::loaders {
// Also for an event alone, "mod-install-progress"; the mod install commands answer other types, or
// nothing.
const rec::Record<ModInstallProgress>& record_of(const ModInstallProgress*);
}  // namespace corvalith::commands::loaders
namespace corvalith::commands::mods {
// The answer of install_custom_mod. install_manual_mod answers a CustomModInfo instead, so the two
// installs do not share a shape.
const rec::Record<CustomModInstallResult>& record_of(const CustomModInstallResult*);
// The answer of sync_hud_mods; install_hud_mod, which works on one profile, answers nothing.
const rec::Record<HudSyncResult>& record_of(const HudSyncResult*);
// Describes one element: get_mod_dependencies answers a vector of these.
const rec::Record<ModDependencyInfo>& record_of(const ModDependencyInfo*);
// One search hit; search_modrinth_mods answers a vector of them, with no total or page number
// beside it in the answer type.
const rec::Record<ModSearchResult>& record_of(const ModSearchResult*);
// The answer of install_mod_preset, a type apart from the ModPreset that get_presets lists.
const rec::Record<PresetInstallResult>& record_of(const PresetInstallResult*);
// One element of the list get_presets answers.
const rec::Record<ModPreset>& record_of(const ModPreset*);
}  // namespace corvalith::commands::mods
namespace corvalith::commands::profiles {
// The most widely shared record here: create_profile and update_profile answer one Profile,
// get_profiles a vector and get_selected_profile an optional. A change to its fields changes all
// four answers.
const rec::Record<Profile>& record_of(const Profile*);
}  // namespace corvalith::commands::profiles
namespace corvalith::commands::settings {
// As with AccountsData, one type goes both ways: get_settings answers it and save_settings takes
// it.
const rec::Record<Settings>& record_of(const Settings*);
}  // namespace corvalith::commands::settings
namespace corvalith::minecraft::version {
// Lives under minecraft::version and not under commands, so its declaration needs this separate
// namespace block. get_version_manifest answers it.
const rec::Record<VersionManifest>& record_of(const VersionManifest*);
}  // namespace corvalith::minecraft::version

namespace corvalith::lib {

namespace {

using app::LogRecord;
using commands::accounts::Account;
using commands::accounts::AccountsData;
using commands::downloader::DownloadProgress;
using commands::downloader::InstalledVersion;
using commands::downloader::IntegrityReport;
using commands::downloader::PartialDownloadCleanup;
using commands::hardware::HardwareInfo;
using commands::hardware::SystemInfo;
using commands::java::BundledJavaStatus;
using commands::java::JavaInstallation;
using commands::java::JavaSetupProgress;
using commands::java::JavaTestResult;
using commands::launcher::GameCrashInfo;
using commands::loaders::ModInstallProgress;
using commands::logs::GameLogChunk;
using commands::logs::LogTail;
using commands::mods::CustomModInstallResult;
using commands::mods::FabricStatus;
using commands::mods::FabricUpdateProgress;
using commands::mods::HudSyncResult;
using commands::mods::ModCompatibility;
using commands::mods::ModDependencyInfo;
using commands::mods::ModPreset;
using commands::mods::ModSearchResult;
using commands::mods::PresetInstallResult;
using commands::network::NetworkDiagnostics;
using commands::oauth::OAuthCode;
using commands::oauth::OAuthUrlResult;
using commands::profiles::CopySettingsResult;
using commands::profiles::CustomModInfo;
using commands::profiles::Profile;
using commands::profiles::ProfileModFile;
using commands::servers::ServerPingResult;
using commands::settings::DirectoryValidation;
using commands::settings::Settings;
using launcher_file::FileSetAside;
using minecraft::version::VersionManifest;

}  // namespace

// A row reads name, kind, arguments, answer type and, for a few, how the answer travels: the two
// byte readers add Answer::Bytes, fetch_api and post_api add Answer::Large. Where the answer is
// given as HandTyped, the type's name is plain text such as "GameLogin", so the compiler cannot
// notice a wrong one, while a misspelt type in answers<> does not compile. Names have to be
// unique: find_command stops at the first match, so a second row of the same name would never be
// found. The static is built once, even when several threads make the first call together.
const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = {
      {"get_download_progress", Kind::AtOnce, {}, answers<DownloadProgress>},
      {"get_hardware_metadata", Kind::AtOnce, {}, answers<std::optional<HardwareInfo>>},
      {"get_total_memory_mb", Kind::AtOnce, {}, answers<uint64_t>},
      {"is_game_running", Kind::AtOnce, {}, answers<bool>},
      {"clean_temp_profiles", Kind::AtOnce, {}, answers<uint32_t>},
      {"clear_data_directory", Kind::AtOnce, {}, answers<void>},
      {"copy_minecraft_settings", Kind::AtOnce, {{"profileId", ArgType::Text}}, answers<CopySettingsResult>},
      {"create_profile",
       Kind::AtOnce,
       {{"name", ArgType::Text},
        {"accountId", ArgType::Text},
        {"version", ArgType::Text},
        {"javaPath", ArgType::Text, true},
        {"memory", ArgType::U32, true},
        {"modLoader", ArgType::Text, true},
        {"modPreset", ArgType::Text, true}},
       answers<Profile>},
      {"delete_profile", Kind::AtOnce, {{"id", ArgType::Text}}, answers<void>},
      {"fetch_remote_bytes", Kind::Task, {{"url", ArgType::Text}}, answers<std::vector<uint8_t>>, Answer::Bytes},
      {"get_config_directory", Kind::AtOnce, {}, answers<std::string>},
      {"get_data_directory", Kind::AtOnce, {}, answers<std::string>},
      {"get_game_directory", Kind::AtOnce, {}, answers<std::string>},
      {"get_install_directory", Kind::AtOnce, {}, answers<std::string>},
      {"get_java_directory", Kind::AtOnce, {}, answers<std::string>},
      {"get_logs_directory", Kind::AtOnce, {}, answers<std::string>},
      {"get_profile_game_dir", Kind::AtOnce, {{"profileId", ArgType::Text}}, answers<std::string>},
      {"get_profile_mods", Kind::AtOnce, {{"profileId", ArgType::Text}}, answers<std::vector<ProfileModFile>>},
      {"get_profiles", Kind::AtOnce, {}, answers<std::vector<Profile>>},
      {"get_selected_profile", Kind::AtOnce, {}, answers<std::optional<Profile>>},
      {"get_settings", Kind::AtOnce, {}, answers<Settings>},
      {"get_skins_enabled", Kind::AtOnce, {}, answers<bool>},
      {"move_profile_mods",
       Kind::AtOnce,
       {{"fromProfileId", ArgType::Text}, {"toProfileId", ArgType::Text}},
       answers<void>},
      {"read_file_bytes", Kind::Task, {{"path", ArgType::Text}}, answers<std::vector<uint8_t>>, Answer::Bytes},
      {"save_settings", Kind::AtOnce, {{"settings", ArgType::Settings}}, answers<void>},
      {"set_selected_profile", Kind::AtOnce, {{"id", ArgType::Text}}, answers<void>},
      {"show_file_dialog",
       Kind::Task,
       {{"title", ArgType::Text}, {"filters", ArgType::FileFilters}},
       answers<std::optional<std::string>>},
      {"update_profile",
       Kind::AtOnce,
       {{"id", ArgType::Text},
        {"name", ArgType::Text, true},
        {"accountId", ArgType::Text, true},
        {"version", ArgType::Text, true},
        {"javaPath", ArgType::Text, true},
        {"memory", ArgType::U32, true},
        {"modLoader", ArgType::Text, true},
        {"modPreset", ArgType::Text, true}},
       answers<Profile>},
      {"validate_minecraft_directory", Kind::AtOnce, {{"path", ArgType::Text}}, answers<DirectoryValidation>},
      {"run_network_diagnostics", Kind::Task, {}, answers<NetworkDiagnostics>},
      {"set_exception_session_id", Kind::AtOnce, {{"sessionId", ArgType::Text}}, answers<void>},
      {"clear_partial_downloads", Kind::AtOnce, {}, answers<PartialDownloadCleanup>},
      {"download_version", Kind::Task, {{"versionId", ArgType::Text}}, answers<void>},
      {"get_installed_versions", Kind::AtOnce, {}, answers<std::vector<InstalledVersion>>},
      {"get_version_manifest", Kind::Task, {}, answers<VersionManifest>},
      {"repair_profile_integrity", Kind::Task, {{"versionId", ArgType::Text}}, answers<IntegrityReport>},
      {"verify_profile_integrity", Kind::AtOnce, {{"versionId", ArgType::Text}}, answers<IntegrityReport>},
      {"check_bundled_java", Kind::AtOnce, {}, answers<BundledJavaStatus>},
      {"check_bundled_java_8", Kind::AtOnce, {}, answers<BundledJavaStatus>},
      {"check_bundled_neoforge_jdk", Kind::AtOnce, {}, answers<BundledJavaStatus>},
      {"check_bundled_neoforge_jdk21", Kind::AtOnce, {}, answers<BundledJavaStatus>},
      {"check_system_java", Kind::AtOnce, {}, answers<bool>},
      {"detect_java", Kind::AtOnce, {}, answers<std::vector<std::string>>},
      {"detect_java_installations", Kind::AtOnce, {}, answers<std::vector<JavaInstallation>>},
      {"get_bundled_java_8_path", Kind::AtOnce, {}, answers<std::optional<std::string>>},
      {"get_bundled_java_path", Kind::AtOnce, {}, answers<std::optional<std::string>>},
      {"get_bundled_neoforge_jdk21_path", Kind::AtOnce, {}, answers<std::optional<std::string>>},
      {"get_bundled_neoforge_jdk_path", Kind::AtOnce, {}, answers<std::optional<std::string>>},
      {"get_java_path", Kind::Task, {}, answers<std::string>},
      {"get_required_java_version", Kind::AtOnce, {{"minecraftVersion", ArgType::Text}}, answers<uint32_t>},
      {"setup_bundled_java", Kind::Task, {{"forceRedownload", ArgType::Flag, true}}, answers<std::string>},
      {"setup_bundled_java_8", Kind::Task, {{"forceRedownload", ArgType::Flag, true}}, answers<std::string>},
      {"setup_bundled_neoforge_jdk", Kind::Task, {{"forceRedownload", ArgType::Flag, true}}, answers<std::string>},
      {"setup_bundled_neoforge_jdk21", Kind::Task, {{"forceRedownload", ArgType::Flag, true}}, answers<std::string>},
      {"test_java_launch", Kind::Task, {}, answers<JavaTestResult>},
      {"add_account",
       Kind::AtOnce,
       {{"accountType", ArgType::AccountType}, {"username", ArgType::Text, true}},
       answers<Account>},
      {"authenticate_minecraft",
       Kind::Task,
       {{"xstsToken", ArgType::Text}, {"userHash", ArgType::Text}},
       HandTyped{"GameLogin"}},
      {"authenticate_xbox_live", Kind::Task, {{"accessToken", ArgType::Text}}, HandTyped{"XboxAnswer"}},
      {"authenticate_xsts", Kind::Task, {{"xblToken", ArgType::Text}}, HandTyped{"XboxAnswer"}},
      {"exchange_code_for_tokens",
       Kind::Task,
       {{"authCode", ArgType::Text}, {"codeVerifier", ArgType::Text}},
       HandTyped{"Record<string, string>"}},
      {"fetch_minecraft_profile", Kind::Task, {{"accessToken", ArgType::Text}}, HandTyped{"GameProfile"}},
      {"generate_oauth_url", Kind::AtOnce, {}, answers<OAuthUrlResult>},
      {"get_accounts", Kind::AtOnce, {}, answers<AccountsData>},
      {"get_active_account", Kind::AtOnce, {}, answers<std::optional<Account>>},
      {"open_browser_url", Kind::AtOnce, {{"url", ArgType::Text}}, answers<void>},
      {"open_oauth_webview",
       Kind::Task,
       {{"oauthUrl", ArgType::Text}, {"expectedState", ArgType::Text}},
       answers<std::string>},
      {"perform_microsoft_oauth", Kind::AtOnce, {{"state", ArgType::Text}}, answers<OAuthCode>},
      {"refresh_microsoft_tokens", Kind::Task, {{"refreshToken", ArgType::Text}}, HandTyped{"Record<string, string>"}},
      {"remove_account", Kind::AtOnce, {{"accountId", ArgType::Text}}, answers<void>},
      {"save_accounts", Kind::AtOnce, {{"accountsData", ArgType::AccountsData}}, answers<void>},
      {"set_active_account", Kind::AtOnce, {{"accountId", ArgType::Text}}, answers<void>},
      {"update_account_active_skin",
       Kind::AtOnce,
       {{"accountId", ArgType::Text}, {"skinUrl", ArgType::Text, true}},
       answers<void>},
      {"get_fabric_loader_version", Kind::Task, {{"minecraftVersion", ArgType::Text}}, answers<std::string>},
      {"get_fabric_status", Kind::Task, {{"profileId", ArgType::Text}}, answers<FabricStatus>},
      {"get_forge_version", Kind::AtOnce, {{"minecraftVersion", ArgType::Text}}, answers<std::string>},
      {"get_neoforge_version", Kind::AtOnce, {{"minecraftVersion", ArgType::Text}}, answers<std::string>},
      {"install_fabric", Kind::Task, {{"minecraftVersion", ArgType::Text}}, answers<std::string>},
      {"install_forge", Kind::Task, {{"minecraftVersion", ArgType::Text}}, answers<std::string>},
      {"install_neoforge", Kind::Task, {{"minecraftVersion", ArgType::Text}}, answers<std::string>},
      {"is_fabric_installed", Kind::AtOnce, {{"minecraftVersion", ArgType::Text}}, answers<bool>},
      {"is_forge_installed", Kind::AtOnce, {{"minecraftVersion", ArgType::Text}}, answers<bool>},
      {"is_neoforge_installed", Kind::AtOnce, {{"minecraftVersion", ArgType::Text}}, answers<bool>},
      {"update_fabric_components", Kind::Task, {{"profileId", ArgType::Text}}, answers<FabricStatus>},
      {"get_game_crash_info", Kind::AtOnce, {}, answers<std::optional<GameCrashInfo>>},
      {"get_game_log",
       Kind::AtOnce,
       {{"profileId", ArgType::Text, true}, {"position", ArgType::U64}},
       answers<GameLogChunk>},
      {"get_log_tail", Kind::AtOnce, {{"lines", ArgType::U64, true}}, answers<LogTail>},
      {"kill_game", Kind::AtOnce, {}, answers<void>},
      {"launch_game",
       Kind::Task,
       {{"profileId", ArgType::Text},
        {"version", ArgType::Text},
        {"javaPath", ArgType::Text},
        {"memory", ArgType::U32},
        {"modLoader", ArgType::Text, true},
        {"serverAddress", ArgType::Text, true},
        {"serverPort", ArgType::U16, true},
        {"partners", ArgType::PartnerServers}},
       answers<void>},
      {"open_folder", Kind::AtOnce, {{"path", ArgType::Text}}, answers<void>},
      {"open_game_logs_folder", Kind::AtOnce, {{"profileId", ArgType::Text, true}}, answers<void>},
      {"check_mod_version_support",
       Kind::Task,
       {{"slug", ArgType::Text}, {"minecraftVersion", ArgType::Text}},
       answers<bool>},
      {"clear_mods", Kind::AtOnce, {}, answers<void>},
      {"clear_profile_mods", Kind::AtOnce, {{"profileId", ArgType::Text}}, answers<void>},
      {"set_aside_profile_mods", Kind::AtOnce, {{"profileId", ArgType::Text}}, answers<std::optional<std::string>>},
      {"clear_skin_loader_cache", Kind::AtOnce, {}, answers<uint32_t>},
      {"get_installed_mods", Kind::AtOnce, {}, answers<std::vector<std::string>>},
      {"get_mod_compatibility", Kind::Task, {}, answers<std::map<std::string, ModCompatibility>>},
      {"get_mod_dependencies",
       Kind::Task,
       {{"slug", ArgType::Text},
        {"minecraftVersion", ArgType::Text},
        {"profileId", ArgType::Text},
        {"modLoader", ArgType::Text, true}},
       answers<std::vector<ModDependencyInfo>>},
      {"get_presets", Kind::AtOnce, {}, answers<std::vector<ModPreset>>},
      {"get_profile_custom_mods", Kind::AtOnce, {{"profileId", ArgType::Text}}, answers<std::vector<CustomModInfo>>},
      {"get_profile_mod_files", Kind::AtOnce, {{"profileId", ArgType::Text}}, answers<std::vector<std::string>>},
      {"get_supported_hud_versions", Kind::AtOnce, {}, answers<std::vector<std::string>>},
      {"install_custom_mod",
       Kind::Task,
       {{"profileId", ArgType::Text},
        {"slug", ArgType::Text},
        {"minecraftVersion", ArgType::Text},
        {"installDependencies", ArgType::Flag},
        {"modLoader", ArgType::Text, true}},
       answers<CustomModInstallResult>},
      {"install_hud_mod",
       Kind::Task,
       {{"profileId", ArgType::Text}, {"minecraftVersion", ArgType::Text}, {"modLoader", ArgType::Text, true}},
       answers<void>},
      {"install_manual_mod",
       Kind::Task,
       {{"profileId", ArgType::Text}, {"sourcePath", ArgType::Text}},
       answers<CustomModInfo>},
      {"install_mod_preset",
       Kind::Task,
       {{"profileId", ArgType::Text},
        {"presetId", ArgType::Text},
        {"minecraftVersion", ArgType::Text},
        {"modLoader", ArgType::Text}},
       answers<PresetInstallResult>},
      {"remove_custom_mod", Kind::AtOnce, {{"profileId", ArgType::Text}, {"slug", ArgType::Text}}, answers<void>},
      {"search_modrinth_mods",
       Kind::Task,
       {{"query", ArgType::Text},
        {"minecraftVersion", ArgType::Text},
        {"loader", ArgType::Text, true},
        {"limit", ArgType::U32, true},
        {"offset", ArgType::U32, true}},
       answers<std::vector<ModSearchResult>>},
      {"set_skins_enabled", Kind::AtOnce, {{"enabled", ArgType::Flag}}, answers<void>},
      {"sync_hud_mods", Kind::Task, {}, answers<HudSyncResult>},
      {"end_session", Kind::Task, {{"sessionId", ArgType::Text}}, answers<void>},
      {"fetch_api", Kind::Task, {{"url", ArgType::Text}}, answers<Json>, Answer::Large},
      {"get_system_info", Kind::AtOnce, {}, answers<SystemInfo>},
      {"post_api", Kind::Task, {{"url", ArgType::Text}, {"body", ArgType::JsonValue}}, answers<Json>, Answer::Large},
      {"send_heartbeat", Kind::Task, {{"sessionId", ArgType::Text}}, answers<void>},
      {"send_test_exception", Kind::Task, {}, answers<std::string>},
      {"discord_clear", Kind::AtOnce, {}, answers<void>},
      {"discord_connect", Kind::AtOnce, {}, answers<void>},
      {"discord_disconnect", Kind::AtOnce, {}, answers<void>},
      {"discord_set_launcher", Kind::AtOnce, {}, answers<void>},
      {"discord_set_playing", Kind::AtOnce, {{"version", ArgType::Text}}, answers<void>},
      {"ping_minecraft_server",
       Kind::Task,
       {{"host", ArgType::Text}, {"port", ArgType::U16}},
       answers<ServerPingResult>},
  };
  // Returned by reference so that every caller sees the same rows. The vector is const and never
  // grows, so the addresses find_command gives out stay good until the statics are destroyed at
  // exit.
  return table;
}

const std::vector<EventEntry>& event_table() {
  static const std::vector<EventEntry> table = {
      {"download-progress", answers<DownloadProgress>},
      {"java-setup-progress", answers<JavaSetupProgress>},
      {"mod-install-progress", answers<ModInstallProgress>},
      {"fabric-update-progress", answers<FabricUpdateProgress>},
      {"log://log", answers<LogRecord>},
      {"launcher-file-set-aside", answers<FileSetAside>},
  };
  // The same constant vector on each call; a reference kept by a caller stays valid while the
  // program runs.
  return table;
}

// Goes through the rows in order and compares whole names, case included: "kill_game" finds its
// row, while "Kill_game" and "kill" find none. The cost grows with the table, as there is no index
// beside it. The result points into the static table, so the caller must not free it. Finding a
// row says only that the command is described; whether a handler is bound is the Registry's
// matter.
const CommandEntry* find_command(std::string_view name) {
  // The loop variable has to be a reference: with a copy, the address returned below would point
  // at an object that ends with the loop.
  for (const auto& e : command_table())
    if (e.name == name) return &e;
  // An unknown name is an ordinary result, not an error, so callers must test the pointer before
  // using it. An empty name ends here as well, since no row has one.
  return nullptr;
}

}  // namespace corvalith::lib
