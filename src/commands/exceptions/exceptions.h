// The exception reporter. A failing operation hands its failure to report_exception, which
// logs it, answers a report identifier at once and posts an ErrorReport to the maker's API
// from a task of its own that nobody waits for. The helpers below are shared with the
// diagnostic test report, which builds and posts a report of the same form itself.
//
// Reports are built only from the launcher's own log (which never holds a token) and from
// what the caller passes: no environment value beyond the build channel goes in.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::exceptions {

// Binds set_exception_session_id.
void bind(lib::Registry& r);

// The errorType of every report the backend sends.
inline constexpr std::string_view kBackendErrorType = "backend_error";
// The launcher's version as reports carry it: the build's own.
inline constexpr std::string_view kAppVersion = CORVALITH_VERSION;

// The optional context of a report. Every field may be absent; no context at all is the same
// as a default-constructed one.
struct ExceptionContext {
  std::optional<std::string> profile_id;         // reported as profileId
  std::optional<std::string> minecraft_version;  // minecraftVersion
  std::optional<std::string> mod_loader;         // modLoader
  std::optional<std::string> error_code;         // errorCode
  std::optional<std::string> session_id;         // replaces the stored session identifier
  std::optional<std::string> data_dir;           // the path whose class is reported
  std::optional<std::string> channel;            // replaces the build channel
  // The base of the report's metadata (any JSON value); null pointer when absent.
  std::shared_ptr<const Value> metadata;

  void set_metadata(Value v);
};

// The JSON body of a report. to_json writes every key in this order, absent values as null.
struct ErrorReport {
  std::string id;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> error_type;
  std::optional<std::string> error_code;
  std::optional<std::string> component;
  std::optional<std::string> action;
  std::string app_version;
  std::string os;
  std::string os_version;
  std::string arch;
  std::optional<std::string> locale;
  std::optional<std::string> profile_id;
  std::optional<std::string> minecraft_version;
  std::optional<std::string> mod_loader;
  std::optional<std::string> log_tail;
  std::optional<std::string> session_id;
  std::shared_ptr<const Value> metadata;  // written as is; an empty object when null
  std::string occurred_at;                // RFC 3339, UTC, "+00:00"
};

Json to_json(const ErrorReport& r);
// The compact JSON text that is posted; bytes that are not UTF-8 become U+FFFD.
std::string report_body(const ErrorReport& r);
// The current UTC time in RFC 3339 with the offset "+00:00".
std::string utc_timestamp();

// A report with the fixed fields filled: errorType, appVersion and the running system's
// os, osVersion and arch. The caller fills the rest.
ErrorReport base_report();

// Logs "[Exception {id}] {component} - {operation}: {message}" and starts the sender task.
// Never fails, never waits; the answer is the report identifier.
std::string report_exception(std::string_view component, std::string_view operation, std::string_view message,
                             std::optional<ExceptionContext> context = std::nullopt);

// The body of the sender task: builds the report and posts it once to /api/exceptions.
void send_exception_report(std::string id, std::string component, std::string operation, std::string message,
                           ExceptionContext context);
// The report send_exception_report would post, without sending it: already scrubbed
// (redact_report), the launcher log's last 200 lines included.
ErrorReport build_report(const std::string& id, const std::string& component, const std::string& operation,
                         const std::string& message, const ExceptionContext& context);

// 16 upper-case ASCII letters and digits from the secure random source.
std::string new_report_id();
std::string keep_alphanumeric(std::string_view text);
// "rs-" <ms since the epoch> "-" <8 lower-case hex digits>.
std::string new_session_id();
// The stored session identifier, generated and stored on first need.
std::string exception_session_id();
// Stores the trimmed identifier: "session_id cannot be empty" for a blank one.
Status set_exception_session_id(std::string_view session_id);

// The last `lines` lines of the launcher's corvalith.log joined by "\n"; "" when unreadable.
// Only a regular file directly in the launcher's `logs` folder is read, never through a link
// (in place of the file or of `logs`), so a report never carries another file.
std::string launcher_log_tail(std::size_t lines);
// The last `count` lines of the open file, read to its end, without their line ends ("\n", a
// "\r" before it dropped; a last line without one counts), bytes as they are.
std::vector<std::string> last_lines(int fd, std::size_t count);
// CORVALITH_BUILD_CHANNEL trimmed, or "stable" when unset or blank.
std::string build_channel();

// "app_data", "home", "temp" or "custom". The folders are passed in so that other platforms'
// paths stay testable; an empty folder counts as unknown.
std::string classify_install_path(std::string_view path, std::string_view roaming_dir, std::string_view home_dir);
// The same with the running system's roaming and home folders.
std::string classify_install_path(std::string_view path);
// The class of the trimmed path, or of the game data folder when none or blank is given.
std::string install_path_class(std::optional<std::string_view> path);

namespace for_tests {
// Empties the session store (tests only).
void reset_session_store();
}  // namespace for_tests

}  // namespace corvalith::commands::exceptions
