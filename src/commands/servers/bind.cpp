#include <nlohmann/json.hpp>

#include <future>
#include <memory>

#include "commands/servers/status_ping.h"
#include "core/runtime.h"
#include "lib/command.h"

namespace corvalith::commands::servers {

void bind(lib::Registry& r) {
  // A task: the ping itself runs on the blocking pool, and the task waits for it there.
  r.bind("ping_minecraft_server", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    auto promise = std::make_shared<std::promise<Result<ServerPingResult>>>();
    auto future = promise->get_future();
    runtime::spawn_blocking(
        [promise, host = a.text("host"), port = static_cast<uint16_t>(a.number("port"))] {
          try {
            promise->set_value(ping_server_status(host, port));
          } catch (...) {
            promise->set_exception(std::current_exception());
          }
        });
    try {
      auto result = future.get();
      if (!result) return std::move(result).take_error();
      return to_json(*result);
    } catch (const std::exception& e) {
      return fail("Task join error: {}", e.what());
    }
  });
}

}  // namespace corvalith::commands::servers
