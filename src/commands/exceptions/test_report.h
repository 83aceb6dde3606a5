// The diagnostic test report that the user sends from the settings page: the network
// diagnosis, a Java launch test, the user, security and path facts, the game log tails, the
// hardware snapshot and the build facts, sent in one ErrorReport whose answer is awaited.
//
// What leaves the machine is scrubbed first: secrets in the game logs and the launcher log
// (tokens, session ids, account flags) are redacted, and the user's home folder becomes "~"
// in every text. Log lines show only the report's short id and sizes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::commands::exceptions {

// A new random version-4 UUID, lower case with hyphens.
std::string new_guid();

// One block per profile with a non-empty logs/latest.log, in folder listing order:
// "=== Minecraft log for profile '{}' (last {} lines) ===\n{}", blocks joined by a blank line.
// Bytes that are not UTF-8 are replaced; "" when there is no profiles folder.
std::string minecraft_log_tail(std::size_t lines);

// `text` with each occurrence of the folder `home` as a whole path (followed by "/", the end
// or a character no name goes on with) written as "~". A home of "/" or "" changes nothing.
std::string replace_home(std::string_view text, std::string_view home);
// The same for every text inside a value.
void replace_home(Value& v, std::string_view home);

// Gathers, sends and awaits the report; the answer is its guid.
Result<std::string> build_test_report();

}  // namespace corvalith::commands::exceptions
