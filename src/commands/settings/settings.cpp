/*
 * Loads, saves and migrates the launcher settings file. The public functions take the file mutex
 * and then call the `_locked` helpers, which do the work and expect the mutex to be held. Loading
 * falls back to defaults when no valid record can be had, and may itself write the file; saving
 * renders the text first and touches the file only once that has worked.
 */
#include "commands/settings/settings.h"

#include <mutex>

#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/record.h"
#include "platform/platform.h"

namespace corvalith::commands::settings {

namespace stdfs = std::filesystem;

// A missing required key fails the whole record, while a missing defaulted key takes the member's
// initialiser: a file without downloadConcurrency reads as 6. A new key should therefore be a
// defaulted one, since as a required key it would make existing files fail to parse and load as
// defaults.
const rec::Record<Settings>& record_of(const Settings*) {
  static const rec::Record<Settings> r("Settings",
                                       {
                                           rec::required("javaPath", &Settings::java_path),
                                           rec::required("defaultMemory", &Settings::default_memory),
                                           rec::required("closeOnLaunch", &Settings::close_on_launch),
                                           rec::required("gameDirectory", &Settings::game_directory),
                                           rec::required("showSnapshots", &Settings::show_snapshots),
                                           rec::defaulted("javaSetupComplete", &Settings::java_setup_complete),
                                           rec::defaulted("useSystemJava", &Settings::use_system_java),
                                           rec::defaulted("disableCreateNoWindow", &Settings::disable_create_no_window),
                                           rec::defaulted("discordRichPresence", &Settings::discord_rich_presence),
                                           rec::defaulted("skinsEnabled", &Settings::skins_enabled),
                                           rec::defaulted("skinsEnabledMigrated", &Settings::skins_enabled_migrated),
                                           rec::defaulted("downloadConcurrency", &Settings::download_concurrency),
                                           rec::defaulted("extraJavaArgs", &Settings::extra_java_args),
                                           rec::defaulted("hide3dViewer", &Settings::hide_3d_viewer),
                                           rec::defaulted("autoOpenConsole", &Settings::auto_open_console),
                                       });
  return r;
}

Result<Settings> read_settings(const jr::Node& node) { return rec::read<Settings>(node); }
Result<Settings> parse_settings(std::string_view text) { return rec::parse<Settings>(text); }
Json settings_to_json(const Settings& s) { return rec::write(s); }

std::string render_settings_file(const Settings& s) {
  // Strict: a text that is not UTF-8 must fail the write, not reach the file mangled.
  return settings_to_json(s).dump(2, ' ', false, Json::error_handler_t::strict);
}

// The limit itself falls on the lower side: 4096 gives 2048, 4097 gives 3072.
uint32_t default_memory_for(uint64_t installed_mb) { return installed_mb <= 4096 ? 2048 : 3072; }

Settings default_settings() {
  auto m = platform::memory_status();
  uint64_t mb = m ? m->total_bytes / 1048576 : 0;
  // Zero stands for an unknown size; taking 8192 instead leads to the 3072 default.
  if (mb == 0) mb = 8192;
  Settings s;
  s.default_memory = default_memory_for(mb);
  s.game_directory = fs::display(platform::game_data_dir());
  // Fresh defaults are marked as migrated, so load_locked does not take them for an old record and
  // rewrite them.
  s.skins_enabled_migrated = true;
  return s;
}

namespace {

// Not recursive: code that already holds it must call load_locked and write_locked, since
// load_settings or write_settings_file would lock it a second time.
std::mutex g_file_mu;  // guards settings.json: every load, write and load-change-write

launcher_file::Spec settings_file(const stdfs::path& path) {
  // A file counts as readable exactly when its text parses as a full settings record.
  return {path, kLogTarget, [](std::string_view text) { return parse_settings(text).ok(); }};
}

}  // namespace

stdfs::path settings_path() {
  auto dir = platform::launcher_data_dir();
  (void)fs::create_dirs(dir);
  return dir / "settings.json";
}

namespace {

// The caller must hold g_file_mu.
Status write_locked(const Settings& s) {
  auto path = settings_path();
  log::debug(kLogTarget, "Saving settings to {}", fs::debug_quoted(path));
  std::string text;
  try {
    // The strict dump throws on a string that is not UTF-8. Catching it here turns that into an
    // error while the old file is still untouched.
    text = render_settings_file(s);
  } catch (const std::exception& e) {
    return fail("Failed to serialize settings: {}", e.what());
  }
  if (auto st = launcher_file::replace(settings_file(path), text); !st)
    return fail("Failed to write settings: {}", st.error());
  return {};
}

// The caller must hold g_file_mu, because this may write as well as read.
Settings load_locked() {
  auto path = settings_path();
  log::debug(kLogTarget, "Loading settings from {}", fs::debug_quoted(path));
  const auto file = launcher_file::read(settings_file(path));
  if (file.found == launcher_file::Found::Missing) {
    log::info(kLogTarget, "No settings file found, creating default");
    // The defaults are returned even if saving them fails; the next load then finds no file and
    // tries again.
    Settings d = default_settings();
    (void)write_locked(d);
    return d;
  }
  // Defaults stand unless the text parses. They are not written back here, so a file with a typing
  // slip keeps its content until the next save.
  Settings s = default_settings();
  if (file.found == launcher_file::Found::Text) {
    if (auto parsed = parse_settings(file.text)) s = std::move(parsed).value();
  }
  // Also true for a record without the key, as its initialiser is false. The flag is saved along
  // with the change, so a player who later turns skins off is not overruled at the next load.
  if (!s.skins_enabled_migrated) {
    s.skins_enabled = true;
    s.skins_enabled_migrated = true;
    (void)write_locked(s);
    log::info(kLogTarget, "Migrated skins_enabled to true for existing user");
  }
  return s;
}

}  // namespace

Status write_settings_file(const Settings& s) {
  std::lock_guard lock(g_file_mu);
  return write_locked(s);
}

Settings load_settings() {
  std::lock_guard lock(g_file_mu);
  return load_locked();
}

Result<Settings> update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(g_file_mu);
  // If the file holds no valid record, `change` is applied to the defaults and the result replaces
  // the file.
  Settings s = load_locked();
  // Runs with the mutex held, so `change` must not call load_settings or any other function here
  // that locks.
  change(s);
  CV_TRY(write_locked(s));
  return s;
}

}  // namespace corvalith::commands::settings
