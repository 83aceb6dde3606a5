// The small file commands: a local file's bytes, a remote address's bytes, the file dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::files {

// Binds read_file_bytes, fetch_remote_bytes and show_file_dialog, with the check of the
// `FileFilters` argument type.
void bind(lib::Registry& r);
// The check of the `FileFilters` argument: read_file_filters, a repeated key's last value kept.
void bind_arg_checks(lib::Registry& r);

// The bytes of a file that show_file_dialog answered in this run (the page reads nothing
// else through it). Only a regular file of at most kMaxReadBytes is read, opened without
// blocking. "File does not exist", "Failed to read file: {}", kNotPickedText, or the NUL
// refusal of outside_path.
inline constexpr uint64_t kMaxReadBytes = 16 * 1024 * 1024;  // 16 MiB; a skin is a few KiB
inline constexpr std::string_view kNotPickedText = "Only a file chosen in the file dialog can be read";
Result<std::string> read_file_bytes(const std::string& path);

// GET through a client of its own (the PageFetch preset): no User-Agent, http and https only
// (redirects too), a total time limit of `timeout`, at most kMaxFetchBytes of body.
// "Request failed: {}", "HTTP {}", "Failed to read response bytes: {}" (a larger body:
// "... the answer is larger than 16 MiB").
inline constexpr uint64_t kMaxFetchBytes = 16 * 1024 * 1024;  // as much as read_file_bytes takes
Result<std::string> fetch_remote_bytes(const std::string& url,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Bytes as the interface takes them: the compact JSON text of an array of numbers 0..255,
// written straight from the bytes (a tree of numbers would take some 20 times their size).
std::string bytes_json_text(std::string_view bytes);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading period
};

// The `filters` argument: a list of {name, extensions}, read strictly.
Result<std::vector<FileFilter>> read_file_filters(const jr::Node& list);

struct FileDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;  // in order; empty offers all files
};

// The native open-one-file dialog. Called on a task thread; it must block until the player
// closes the dialog and answer the chosen path, or nullopt for a cancel. The shell installs it
// (it hops to the window thread itself); without one, the command answers null. Each path it
// answers may then be read with read_file_bytes.
using FileDialog = std::function<std::optional<std::string>(const FileDialogRequest&)>;
void set_file_dialog(FileDialog dialog);

std::optional<std::string> show_file_dialog(const FileDialogRequest& request);

}  // namespace corvalith::commands::files
