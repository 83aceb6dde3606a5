// The one scrub of every report that leaves the machine, automatic or asked for: secrets
// (tokens, session ids, account flags) become "[REDACTED]" and the user's home folder "~" in
// every text the report carries.
#pragma once

#include <string>
#include <string_view>

#include "commands/exceptions/exceptions.h"
#include "core/json.h"

namespace corvalith::commands::exceptions {

// `text` with each occurrence of the folder `home` as a whole path (followed by "/", the end
// or a character no name goes on with) written as "~". A home of "/" or "" changes nothing.
std::string replace_home(std::string_view text, std::string_view home);
// The same for every text inside a value.
void replace_home(Value& v, std::string_view home);

// Scrubs every text of `r` (message, stack, log tail, metadata...) against `home`.
void redact_report(ErrorReport& r, std::string_view home);
// The same with the running user's home folder.
void redact_report(ErrorReport& r);

}  // namespace corvalith::commands::exceptions
