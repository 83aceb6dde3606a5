/*
 * Registers the settings and folder commands as handlers on a registry. Each handler takes its
 * arguments, calls into the settings, directory or clearing code, and turns the outcome into JSON;
 * handlers with nothing to report answer JSON null.
 */
#include <nlohmann/json.hpp>

#include "commands/settings/data_clearing.h"
#include "commands/settings/directories.h"
#include "commands/settings/settings.h"
#include "core/log.h"
#include "lib/command.h"

namespace corvalith::commands::settings {

// The same strict reader that save_settings uses below, so the check and the handler agree on what
// a record is.
void bind_arg_checks(lib::Registry& r) { r.set_arg_check(lib::ArgType::Settings, lib::reader_check(read_settings)); }

void bind(lib::Registry& r) {
  bind_arg_checks(r);
  bind_directories(r);

  r.bind("get_settings", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    log::debug(kLogTarget, "get_settings called");
    return settings_to_json(load_settings());
  });
  r.bind("save_settings", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // A record that does not read ends the command here, before the file is touched.
    CV_ASSIGN(Settings s, read_settings(a.node("settings")));
    log::info(kLogTarget, "Saving settings: memory={}, java={}, closeOnLaunch={}", s.default_memory, s.java_path,
              s.close_on_launch);
    CV_TRY(write_settings_file(s));
    return Json(nullptr);
  });
  r.bind("get_skins_enabled",
         [](const lib::Args&, const lib::CallContext&) -> Result<Json> { return Json(load_settings().skins_enabled); });
  r.bind("validate_minecraft_directory", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // A folder that does not qualify is still a normal answer: its `valid` is false and `reason`
    // says why.
    return to_json(validate_minecraft_directory(a.text("path")));
  });
  r.bind("clear_data_directory", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    CV_TRY(clear_data_directory());
    return Json(nullptr);
  });
}

}  // namespace corvalith::commands::settings
