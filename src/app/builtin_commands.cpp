// The four commands whose whole answer the dispatcher gives itself.
#include <nlohmann/json.hpp>

#include "app/bindings.h"
#include "commands/downloader/download_version.h"
#include "commands/hardware/hardware.h"
#include "commands/launcher/game_state.h"
#include "lib/command.h"
#include "platform/platform.h"

namespace corvalith::app {

using lib::Args;
using lib::CallContext;

namespace {

// Divides the reported bytes by 1048576, dropping any remainder, so 17179869184 bytes answer
// 16384. A missing reading counts as 0 here, so the next line's fallback covers it too.
uint64_t total_memory_mb() {
  auto m = platform::memory_status();
  uint64_t mb = m ? m->total_bytes / 1048576 : 0;
  // A total below one mebibyte also divides to 0, so callers get 8192 and never a zero.
  return mb == 0 ? 8192 : mb;
}

}  // namespace

void bind_builtin(lib::Registry& r) {
  r.bind("get_hardware_metadata", [](const Args&, const CallContext&) -> Result<Json> {
    auto h = commands::hardware::snapshot();
    // A missing snapshot is a successful answer of JSON null, not an error; the command table
    // types this answer as an optional.
    if (!h) return Json(nullptr);
    return commands::hardware::to_command_json(*h);
  });
  r.bind("is_game_running", [](const Args&, const CallContext&) -> Result<Json> {
    // Read at each call, so the answer follows the flag after binding.
    return Json(commands::launcher::game_running_flag().load());
  });
  // Always the idle record, whatever a download is doing.
  r.bind("get_download_progress", [](const Args&, const CallContext&) -> Result<Json> {
    return commands::downloader::download_progress_to_json(
        commands::downloader::make_download_progress("idle", 0, 0, ""));
  });
  r.bind("get_total_memory_mb",
         [](const Args&, const CallContext&) -> Result<Json> { return Json(total_memory_mb()); });
}

}  // namespace corvalith::app
