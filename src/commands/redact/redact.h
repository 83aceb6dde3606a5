// Strips the account's secrets from a command line before it is logged, and from game logs
// before they leave the machine.
#pragma once

#include <string>
#include <string_view>

namespace corvalith::commands::redact {

inline constexpr std::string_view kMark = "[REDACTED]";

// In a logged command line (each argument in double quotes, quotes inside escaped), the
// values after "--accessToken", "--xuid" and "--clientId" become "[REDACTED]".
std::string redact_command_line(std::string_view logged);

// A game log with every secret it may hold replaced by "[REDACTED]": the launcher's quoted
// command-line form as above, the values of --accessToken, --session, --uuid, --xuid and
// --clientId in any form ("--uuid x", "--uuid=x", "--uuid, x" as Java prints a list), old
// session ids ("token:<token>:<id>") and signed tokens ("eyJ...").
std::string redact_log_text(std::string_view text);

}  // namespace corvalith::commands::redact
