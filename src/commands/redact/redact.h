// Strips the account's secrets from a command line before it is logged.
#pragma once

#include <string>
#include <string_view>

namespace corvalith::commands::redact {

// In a logged command line (each argument in double quotes, quotes inside escaped), the
// values after "--accessToken", "--xuid" and "--clientId" become "[REDACTED]".
std::string redact_command_line(std::string_view logged);

}  // namespace corvalith::commands::redact
