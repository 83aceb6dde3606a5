// Replacing a launcher file without losing what the player had: a file that no longer holds a
// readable record is kept aside (fs::keep_aside) before the new content goes in.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::commands::settings {

bool valid_utf8(std::string_view text);

// Reads the whole file as UTF-8 text; an error for a read failure or invalid UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Writes `data` to `path` atomically. When `path` exists and its content does not satisfy
// `readable` (or cannot be read), it is first renamed aside with a warning under `log_target`;
// if that rename fails, nothing is written and the error is the system's message.
// The error text is the bare cause, for the caller's own "Failed to write ...: {}".
Status replace_guarded(const std::filesystem::path& path, std::string_view data,
                       const std::function<bool(std::string_view)>& readable,
                       std::string_view log_target);

}  // namespace corvalith::commands::settings
