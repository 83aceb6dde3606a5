#include <nlohmann/json.hpp>

#include "commands/servers/status_ping.h"
#include "core/runtime.h"
#include "lib/command.h"

namespace corvalith::commands::servers {

void bind(lib::Registry& r) {
  // The ping runs on the blocking pool and answers from there: no task thread waits for it.
  r.bind_async("ping_minecraft_server", [](const lib::Args& a, const lib::CallContext&, lib::Reply reply) {
    runtime::spawn_blocking([reply, host = a.text("host"), port = static_cast<uint16_t>(a.number("port"))] {
      try {
        auto result = ping_server_status(host, port);
        if (!result) return reply(std::move(result).take_error());
        reply(to_json(*result));
      } catch (const std::exception& e) {
        reply(fail("Task join error: {}", e.what()));
      }
    });
  });
}

}  // namespace corvalith::commands::servers
