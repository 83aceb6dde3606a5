#include "commands/settings/settings.h"

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "platform/platform.h"

namespace corvalith::commands::settings {

namespace stdfs = std::filesystem;

Result<Settings> read_settings(const jr::Node& node) {
  Settings s;
  jr::ObjectReader r(node, "struct Settings");
  r.required("javaPath", s.java_path);
  r.required("defaultMemory", s.default_memory);
  r.required("closeOnLaunch", s.close_on_launch);
  r.required("gameDirectory", s.game_directory);
  r.required("showSnapshots", s.show_snapshots);
  r.defaulted("javaSetupComplete", s.java_setup_complete);
  r.defaulted("useSystemJava", s.use_system_java);
  r.defaulted("disableCreateNoWindow", s.disable_create_no_window);
  r.defaulted("discordRichPresence", s.discord_rich_presence);
  r.defaulted("skinsEnabled", s.skins_enabled);
  r.defaulted("skinsEnabledMigrated", s.skins_enabled_migrated);
  r.defaulted("downloadConcurrency", s.download_concurrency);
  r.defaulted("extraJavaArgs", s.extra_java_args);
  r.defaulted("hide3dViewer", s.hide_3d_viewer);
  r.defaulted("autoOpenConsole", s.auto_open_console);
  if (auto st = r.finish(); !st) return std::move(st).take_error();
  return s;
}

Result<Settings> parse_settings(std::string_view text) {
  auto tree = jr::parse(text);
  if (!tree) return Error{tree.error()};
  return read_settings(**tree);
}

Json settings_to_json(const Settings& s) {
  Json j = Json::object();
  j["javaPath"] = s.java_path;
  j["defaultMemory"] = s.default_memory;
  j["closeOnLaunch"] = s.close_on_launch;
  j["gameDirectory"] = s.game_directory;
  j["showSnapshots"] = s.show_snapshots;
  j["javaSetupComplete"] = s.java_setup_complete;
  j["useSystemJava"] = s.use_system_java;
  j["disableCreateNoWindow"] = s.disable_create_no_window;
  j["discordRichPresence"] = s.discord_rich_presence;
  j["skinsEnabled"] = s.skins_enabled;
  j["skinsEnabledMigrated"] = s.skins_enabled_migrated;
  j["downloadConcurrency"] = s.download_concurrency;
  j["extraJavaArgs"] = s.extra_java_args;
  j["hide3dViewer"] = s.hide_3d_viewer;
  j["autoOpenConsole"] = s.auto_open_console;
  return j;
}

std::string render_settings_file(const Settings& s) {
  // Strict: a text that is not UTF-8 must fail the write, not reach the file mangled.
  return settings_to_json(s).dump(2, ' ', false, Json::error_handler_t::strict);
}

uint32_t default_memory_for(uint64_t installed_mb) { return installed_mb <= 4096 ? 2048 : 3072; }

Settings default_settings() {
  auto m = platform::memory_status();
  uint64_t mb = m ? m->total_bytes / 1048576 : 0;
  if (mb == 0) mb = 8192;
  Settings s;
  s.default_memory = default_memory_for(mb);
  s.game_directory = fs::display(platform::game_data_dir());
  s.skins_enabled_migrated = true;
  return s;
}

namespace {

launcher_file::Spec settings_file(const stdfs::path& path) {
  return {path, kLogTarget, [](std::string_view text) { return parse_settings(text).ok(); }};
}

}  // namespace

stdfs::path settings_path() {
  auto dir = platform::launcher_data_dir();
  (void)fs::create_dirs(dir);
  return dir / "settings.json";
}

Status write_settings_file(const Settings& s) {
  auto path = settings_path();
  log::debug(kLogTarget, "Saving settings to {}", fs::debug_quoted(path));
  std::string text;
  try {
    text = render_settings_file(s);
  } catch (const std::exception& e) {
    return fail("Failed to serialize settings: {}", e.what());
  }
  if (auto st = launcher_file::replace(settings_file(path), text); !st)
    return fail("Failed to write settings: {}", st.error());
  return {};
}

Settings load_settings() {
  auto path = settings_path();
  log::debug(kLogTarget, "Loading settings from {}", fs::debug_quoted(path));
  const auto file = launcher_file::read(settings_file(path));
  if (file.found == launcher_file::Found::Missing) {
    log::info(kLogTarget, "No settings file found, creating default");
    Settings d = default_settings();
    (void)write_settings_file(d);
    return d;
  }
  Settings s = default_settings();
  if (file.found == launcher_file::Found::Text) {
    if (auto parsed = parse_settings(file.text)) s = std::move(parsed).value();
  }
  if (!s.skins_enabled_migrated) {
    s.skins_enabled = true;
    s.skins_enabled_migrated = true;
    (void)write_settings_file(s);
    log::info(kLogTarget, "Migrated skins_enabled to true for existing user");
  }
  return s;
}

}  // namespace corvalith::commands::settings
