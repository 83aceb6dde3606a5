// The diagnostic test report that the user sends from the settings page: the network
// diagnosis, a Java launch test, the user, security and path facts, the game log tails, the
// hardware snapshot and the build facts, sent in one ErrorReport whose answer is awaited.
//
// What leaves the machine is scrubbed first (redact_report). Log lines show only the report's
// short id and sizes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::diagnostics {

// Binds send_test_exception.
void bind(lib::Registry& r);

// One block per profile with a non-empty logs/latest.log, in folder listing order:
// "=== Minecraft log for profile '{}' (last {} lines) ===\n{}", blocks joined by a blank line.
// Bytes that are not UTF-8 are replaced; "" when there is no profiles folder.
std::string minecraft_log_tail(std::size_t lines);

// Gathers, sends and awaits the report; the answer is its guid.
Result<std::string> build_test_report();

}  // namespace corvalith::commands::diagnostics
