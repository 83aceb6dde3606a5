// The launcher settings record and its file `settings.json` in the launcher folder.
// There is no copy in memory between calls: every reader calls load_settings; the interface
// writes the whole record with write_settings_file, and the launcher's own writers change one
// field with update_settings (load, change, write back).
//
// Locking. One process-wide mutex orders every read and write of the file (the writes that
// load_settings makes itself included), so a load-change-write never interleaves with another
// write: a save that answered is never undone by an older copy. Writes are atomic renames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::settings {

// Binds the settings and folder commands (get_settings, save_settings, get_skins_enabled,
// validate_minecraft_directory, clear_data_directory, the six get_*_directory), with the check
// of the `Settings` argument type.
void bind(lib::Registry& r);
// The check of the `Settings` argument: read_settings, a repeated key refused.
void bind_arg_checks(lib::Registry& r);

// Field order is the key order of the file and of command results. The member initialisers
// are what a reader takes for an absent optional key; default_settings() differs in
// defaultMemory, gameDirectory and skinsEnabledMigrated.
struct Settings {
  std::string java_path = "auto";         // javaPath (required)
  uint32_t default_memory = 2048;         // defaultMemory, MiB (required)
  bool close_on_launch = false;           // closeOnLaunch (required)
  std::string game_directory;             // gameDirectory (required)
  bool show_snapshots = false;            // showSnapshots (required)
  bool java_setup_complete = false;       // javaSetupComplete
  bool use_system_java = false;           // useSystemJava
  bool disable_create_no_window = false;  // disableCreateNoWindow
  bool discord_rich_presence = true;      // discordRichPresence
  bool skins_enabled = true;              // skinsEnabled
  bool skins_enabled_migrated = false;    // skinsEnabledMigrated
  uint32_t download_concurrency = 6;      // downloadConcurrency
  std::string extra_java_args;            // extraJavaArgs
  bool hide_3d_viewer = false;            // hide3dViewer
  bool auto_open_console = false;         // autoOpenConsole

  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kLogTarget = "corvalith_lib::commands::settings";

// The strict reader: exact keys, a key given twice, a wrong type or a missing required key
// fails the whole record with the reader's message (the record is named "struct Settings").
Result<Settings> read_settings(const jr::Node& node);
Result<Settings> parse_settings(std::string_view text);

// The 15 keys in field order; compact for command results.
Json settings_to_json(const Settings& s);
// The file's exact bytes: two-space indent, UTF-8 as it stands, no final line break.
std::string render_settings_file(const Settings& s);

// 2048 when the installed memory is at most 4096 MiB, else 3072. `installed_mb` is the
// figure of get_total_memory_mb (8192 when the system does not tell).
uint32_t default_memory_for(uint64_t installed_mb);
Settings default_settings();

// The launcher folder joined with "settings.json"; creates the folder first, ignoring failure.
std::filesystem::path settings_path();

// Never fails and never blocks: a missing file is created with the defaults; an unreadable one
// answers the defaults and stays as it is (anything but a regular file, such as a FIFO, is
// kept aside at once: see core/launcher_file.h); a record with skinsEnabledMigrated false is
// migrated once.
Settings load_settings();

// Writes the whole record; "Failed to serialize settings: {}" or "Failed to write settings: {}".
// A file that holds no readable record is moved aside before it is replaced.
Status write_settings_file(const Settings& s);

// Loads the record, runs `change` on it and writes it back, all under the settings lock;
// answers the record written, or the write's error. `change` must not block.
Result<Settings> update_settings(const std::function<void(Settings&)>& change);

}  // namespace corvalith::commands::settings
