/*
 * Answers the interface's questions about where the launcher keeps things. Four of the commands go
 * through one helper that makes the folder before naming it, so the answer can be opened at once.
 * The Java and install commands only compute a path and create nothing.
 */
#include "commands/settings/directories.h"

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "lib/command.h"
#include "platform/platform.h"

namespace corvalith::commands::settings {

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::settings";

// Creates the folder, or answers the command's error text with the system's message.
Result<Json> created(const std::filesystem::path& dir, std::string_view what) {
  // `what` only fills the error text, as in "Failed to create logs directory: ...".
  if (auto made = fs::create_dirs(dir); !made) return fail("Failed to create {} directory: {}", what, made.error());
  return Json(fs::display(dir));
}

}  // namespace

void bind_directories(lib::Registry& r) {
  r.bind("get_data_directory", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    const auto dir = platform::launcher_data_dir();
    // A failed creation leaves the handler here, so the debug line is written only for a folder
    // that was made or already there.
    CV_ASSIGN(Json answer, created(dir, "data"));
    log::debug(kTarget, "Data directory: {}", fs::debug_quoted(dir));
    return answer;
  });
  r.bind("get_config_directory", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    // The same folder as get_data_directory; only the word in the error text differs.
    return created(platform::launcher_data_dir(), "config");
  });
  r.bind("get_game_directory", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    return created(platform::game_data_dir(), "game");
  });
  r.bind("get_logs_directory", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    return created(platform::launcher_data_dir() / "logs", "logs");
  });
  r.bind("get_java_directory", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    // The folder may not exist yet, so a caller must not count on opening it.
    return Json(fs::display(platform::launcher_data_dir() / "java"));
  });
  r.bind("get_install_directory", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    auto exe = platform::executable_path();
    if (!exe) return fail("Failed to get executable path: {}", exe.error());
    const auto parent = exe->parent_path();
    // For /opt/app/launcher the answer is /opt/app. A path with no parent part is answered whole,
    // so the text is not empty for lack of a folder.
    return Json(fs::display(parent.empty() ? *exe : parent));
  });
}

}  // namespace corvalith::commands::settings
