/*
 * Builds reports of failed operations and posts them in the background. report_exception makes the
 * identifier, logs the failure and spawns send_exception_report; that task has build_report
 * collect system facts, the log tail, the session and the metadata, redacts the result and posts
 * it once. The session identifier is the mutable state shared between threads and is reached under
 * its mutex. The outcome of a post goes no further than the debug log, so callers do not learn of
 * it.
 */
#include "commands/exceptions/exceptions.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "commands/exceptions/report_redaction.h"
#include "commands/hardware/hardware.h"
#include "core/ascii.h"
#include "core/folder.h"
#include "core/log.h"
#include "core/random.h"
#include "core/record.h"
#include "core/runtime.h"
#include "core/time.h"
#include "core/utf8.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "net/http_presets.h"
#include "platform/platform.h"

namespace corvalith::commands::exceptions {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::exceptions";
// The API only acknowledges a report: no answer of a sane server comes near this.
constexpr uint64_t kMaxReportAnswer = 64u << 10;

std::mutex g_session_mutex;
std::optional<std::string> g_session_id;  // guarded by g_session_mutex

uint64_t since_epoch_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Path components for the inside-of test: an upper-cased drive ("C:"), a root marker, then
// the names; repeated separators and inner "." components drop out.
std::vector<std::string> path_components(std::string_view p) {
  // For example "c:\Games\.\x" gives "C:", "/", "Games", "x". Both separators are accepted on
  // every platform, so Windows paths can be split anywhere.
  std::vector<std::string> out;
  size_t i = 0;
  // Only the drive letter is folded to upper case; the names keep their case and are later
  // compared exactly.
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    out.push_back(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])))) + ":");
    i = 2;
  }
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  if (i < p.size() && is_sep(p[i])) out.push_back("/");
  // True only for a relative path without a drive, whose leading "." is kept: "./a" gives ".",
  // "a", while "/./a" gives "/", "a".
  bool first = out.empty();
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i])) ++i;
    size_t start = i;
    while (i < p.size() && !is_sep(p[i])) ++i;
    if (i == start) break;
    std::string_view name = p.substr(start, i - start);
    if (name == "." && !first) continue;
    out.emplace_back(name);
    first = false;
  }
  return out;
}

// Comparing whole components keeps "/home/ann2" out of "/home/ann", which a plain prefix test
// would let in. A folder lies inside itself. An empty folder has no components and would contain
// every path, so callers rule it out first.
bool lies_inside(std::string_view path, std::string_view folder) {
  auto p = path_components(path);
  auto f = path_components(folder);
  if (f.size() > p.size()) return false;
  for (size_t i = 0; i < f.size(); ++i)
    if (p[i] != f[i]) return false;
  return true;
}

// Compact text that survives invalid UTF-8 in a caller's message.
std::string body_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Held through a pointer to const, so copies of the context share one value instead of duplicating
// it.
void ExceptionContext::set_metadata(Value v) { metadata = std::make_shared<const Value>(std::move(v)); }

// The unnamed pointer is not read; its type alone selects this overload. The table is built on the
// first call and then reused.
const rec::Record<ErrorReport>& record_of(const ErrorReport*) {
  static const rec::Record<ErrorReport> r(
      "ErrorReport", {
                         rec::required("id", &ErrorReport::id),
                         rec::required("message", &ErrorReport::message),
                         rec::optional("stack", &ErrorReport::stack),
                         rec::optional("errorType", &ErrorReport::error_type),
                         rec::optional("errorCode", &ErrorReport::error_code),
                         rec::optional("component", &ErrorReport::component),
                         rec::optional("action", &ErrorReport::action),
                         rec::required("appVersion", &ErrorReport::app_version),
                         rec::required("os", &ErrorReport::os),
                         rec::required("osVersion", &ErrorReport::os_version),
                         rec::required("arch", &ErrorReport::arch),
                         rec::optional("locale", &ErrorReport::locale),
                         rec::optional("profileId", &ErrorReport::profile_id),
                         rec::optional("minecraftVersion", &ErrorReport::minecraft_version),
                         rec::optional("modLoader", &ErrorReport::mod_loader),
                         rec::optional("logTail", &ErrorReport::log_tail),
                         rec::optional("sessionId", &ErrorReport::session_id),
                         // Converting the byte-ordered value keeps its (sorted) key order at every depth.
                         rec::custom<ErrorReport>(
                             "metadata", rec::Mode::Defaulted,
                             [](const jr::Node& n, ErrorReport& out) -> Status {
                               CV_ASSIGN(Value v, rec::read<Value>(n));
                               out.metadata = std::make_shared<const Value>(std::move(v));
                               return {};
                             },
                             [](const ErrorReport& in) { return in.metadata ? Json(*in.metadata) : Json::object(); }),
                         rec::required("occurredAt", &ErrorReport::occurred_at),
                     });
  return r;
}

Json to_json(const ErrorReport& r) { return rec::write(r); }

ErrorReport base_report() {
  ErrorReport r;
  auto facts = hardware::system_info();
  r.error_type = std::string(kBackendErrorType);
  r.app_version = std::string(kAppVersion);
  r.os = std::move(facts.os);
  r.os_version = std::move(facts.os_version);
  r.arch = std::move(facts.arch);
  return r;
}

// std::isalnum follows the C locale and may accept bytes above 0x7F, so the second test limits the
// result to ASCII. The cast matters too: a negative char is not a valid argument for it.
std::string keep_alphanumeric(std::string_view text) {
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) out += c;
  return out;
}

std::string new_report_id() {
  // A clock-derived identifier collides for two reports in one microsecond; 16 symbols of
  // a 36-letter alphabet from the secure source do not.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string id;
  // One buffer of 32 bytes nearly always yields 16 symbols; the loop draws again when too many
  // bytes were rejected.
  while (id.size() < 16) {
    unsigned char buf[32];
    random::bytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      // Byte 251 gives 251 % 36 = 35, the last symbol. Without the rejection, 252 to 255 would
      // wrap to 0 to 3 and favour "A" to "D".
      if (b >= 252) continue;  // 252 = 7 * 36: keeps the draw uniform
      id += kAlphabet[b % 36];
      if (id.size() == 16) break;
    }
  }
  return keep_alphanumeric(id);
}

std::string new_session_id() {
  uint32_t r = 0;
  random::bytes(&r, sizeof r);
  // The padding keeps the last part at eight digits: a draw of 255 is written as 000000ff.
  return fmt::format("rs-{}-{:08x}", since_epoch_ms(), r);
}

std::string exception_session_id() {
  // Declared outside the try block so that the mutex stays held until the function returns, not
  // just until the block ends.
  std::unique_lock<std::mutex> lock;
  try {
    lock = std::unique_lock(g_session_mutex);
  } catch (const std::system_error&) {
    return new_session_id();  // an unusable lock: a fresh identifier, not stored
  }
  // Test and store happen under one lock, so threads that ask at the same time for the first
  // identifier get the same one. The returned copy is made before the lock is released.
  if (!g_session_id) g_session_id = new_session_id();
  return *g_session_id;
}

Status set_exception_session_id(std::string_view session_id) {
  auto trimmed = ascii::trim(session_id);
  // Refused before the store is touched, so a blank identifier leaves the former one in place.
  if (trimmed.empty()) return fail("session_id cannot be empty");
  std::unique_lock<std::mutex> lock;
  try {
    lock = std::unique_lock(g_session_mutex);
  } catch (const std::system_error&) {
    return fail("failed to lock session store");
  }
  g_session_id = std::string(trimmed);
  return {};
}

// Holds a sliding window: each finished line is appended and the oldest dropped once there are
// more than `count`. With count 2, "a\nb\nc" keeps a, then a and b, then b and c. Memory thus
// follows the kept lines, not the file size. Reading starts at the descriptor's current offset.
std::vector<std::string> last_lines(int fd, std::size_t count) {
  std::deque<std::string> kept;
  std::string line;
  auto keep = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (count > 0) kept.push_back(std::move(line));
    if (kept.size() > count) kept.pop_front();
    // A moved-from string has unspecified content, and with a count of 0 nothing was moved at all;
    // clearing covers both before the next line is gathered.
    line.clear();
  };
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal may interrupt the read before it delivers data; that is not the end of the file.
    if (n < 0 && errno == EINTR) continue;
    // The end of the file and a read error both stop here, and the lines gathered so far are still
    // returned.
    if (n <= 0) break;
    const char* p = buf;
    const char* end = buf + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      // No line end in the rest of the buffer: the piece stays in `line` and the next read
      // continues it, so lines may span buffers.
      if (!nl) {
        line.append(p, end);
        break;
      }
      line.append(p, nl);
      keep();
      p = nl + 1;
    }
  }
  // Counts a last line without a line end, but adds no empty one after a final "\n": "a\nb" and
  // "a\nb\n" both give two lines.
  if (!line.empty()) keep();
  return {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())};
}

std::string launcher_log_tail(std::size_t lines) {
  auto dir = fs::Folder::open(platform::launcher_data_dir(), "logs");
  if (!dir) return {};
  auto file = dir->open_regular("corvalith.log");
  if (!file) return {};
  const std::vector<std::string> kept = last_lines(file->get(), lines);
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += utf8::mend(kept[i]);
  }
  return out;
}

std::string build_channel() {
  const char* v = std::getenv("CORVALITH_BUILD_CHANNEL");
  if (v) {
    std::string_view raw(v);
    auto t = ascii::trim(raw);
    // A value that is not valid UTF-8 also falls back to "stable"; the test covers the raw text,
    // not just the trimmed part.
    if (!t.empty() && utf8::valid(raw)) return std::string(t);
  }
  return "stable";
}

std::string utc_timestamp() {
  std::string at = time::to_rfc3339(time::now());
  // Turns "10:00:00Z" into "10:00:00+00:00"; both mean UTC, but reports carry the numeric offset.
  // Text with another ending is left alone.
  if (!at.empty() && at.back() == 'Z') at.replace(at.size() - 1, 1, "+00:00");
  return at;
}

std::string report_body(const ErrorReport& r) { return body_text(to_json(r)); }

std::string classify_install_path(std::string_view path, std::string_view roaming_dir, std::string_view home_dir) {
  // The order matters: on Windows the roaming folder normally lies inside the home folder, so
  // testing home first would report "home" for it. The emptiness tests are needed because
  // lies_inside accepts any path for an empty folder.
  if (!roaming_dir.empty() && lies_inside(path, roaming_dir)) return "app_data";
  if (!home_dir.empty() && lies_inside(path, home_dir)) return "home";
  if (lies_inside(path, "/tmp") || lies_inside(path, "/var/tmp")) return "temp";
  return "custom";
}

std::string classify_install_path(std::string_view path) {
  std::string roaming = platform::roaming_app_data_dir().string();
  // Left as ".", it would match relative paths such as "./x" and class them as "app_data".
  if (roaming == ".") roaming.clear();  // the folder could not be found
  return classify_install_path(path, roaming, platform::home_dir().string());
}

std::string install_path_class(std::optional<std::string_view> path) {
  if (path) {
    auto t = ascii::trim(*path);
    if (!t.empty()) return classify_install_path(t);
  }
  return classify_install_path(platform::game_data_dir().string());
}

ErrorReport build_report(const std::string& id, const std::string& component, const std::string& operation,
                         const std::string& message, const ExceptionContext& ctx) {
  ErrorReport r = base_report();
  r.log_tail = launcher_log_tail(200);
  // An identifier from the context is used for this report alone: the store is neither read nor
  // changed.
  r.session_id = ctx.session_id ? *ctx.session_id : exception_session_id();
  const std::string channel = ctx.channel ? *ctx.channel : build_channel();
  const std::string path_class =
      install_path_class(ctx.data_dir ? std::optional<std::string_view>(*ctx.data_dir) : std::nullopt);

  Value meta = Value::object();
  // An object serves as the base as it is; any other value is wrapped, so metadata of 5 becomes
  // {"value": 5} and the keys below have an object to go into.
  if (ctx.metadata) {
    if (ctx.metadata->is_object())
      meta = *ctx.metadata;
    else
      meta["value"] = *ctx.metadata;
  }
  // Written after the caller's metadata, so these keys replace entries of the same name.
  meta["build_channel"] = channel;
  meta["install_path_class"] = path_class;
  // Without a snapshot the key is not set here, rather than written as null.
  if (auto hw = hardware::snapshot()) meta["hardware"] = hardware::to_report_json(*hw);

  r.id = id;
  r.message = message;
  r.error_code = ctx.error_code;
  r.component = component;
  r.action = operation;
  r.profile_id = ctx.profile_id;
  r.minecraft_version = ctx.minecraft_version;
  r.mod_loader = ctx.mod_loader;
  r.metadata = std::make_shared<const Value>(std::move(meta));
  r.occurred_at = utc_timestamp();
  // Has to stay last: a field filled after this call would go out without passing through
  // redaction.
  redact_report(r);
  return r;
}

void send_exception_report(std::string id, std::string component, std::string operation, std::string message,
                           ExceptionContext context) {
  const ErrorReport report = build_report(id, component, operation, message, context);
  auto client = net::build_http_client(net::client_preset(net::ClientPreset::ExceptionReport));
  // Without a client the report is dropped silently; there is no retry and no queue.
  if (!client.ok()) return;
  auto reply = (*client)->send(
      net::bounded_json_post(net::Endpoint::MakerApi, "/api/exceptions", report_body(report), kMaxReportAnswer));
  // Covers a request that brought no usable reply; the status is looked at only once there is one.
  if (!reply.ok()) {
    log::debug(kTarget, "Failed to report exception: {}", reply.error->text);
  } else if (reply.response.status >= 200 && reply.response.status <= 299) {
    log::debug(kTarget, "Exception {} reported successfully", id);
  } else {
    log::debug(kTarget, "Exception report failed with status: {}", net::status_text(reply.response.status));
  }
}

std::string report_exception(std::string_view component, std::string_view operation, std::string_view message,
                             std::optional<ExceptionContext> context) {
  // Made here and not in the task, so the log line, the returned value and the posted report carry
  // the same identifier.
  std::string id = new_report_id();
  log::error(kTarget, "[Exception {}] {} - {}: {}", id, component, operation, message);
  // The views are copied into strings because the task may outlive the caller's text. `id` is
  // copied rather than moved since it is still returned below, and `mutable` lets the body move
  // its captures onward.
  runtime::spawn([id, component = std::string(component), operation = std::string(operation),
                  message = std::string(message), ctx = std::move(context).value_or(ExceptionContext{})]() mutable {
    send_exception_report(std::move(id), std::move(component), std::move(operation), std::move(message),
                          std::move(ctx));
  });
  return id;
}

namespace for_tests {
// The next exception_session_id call then generates a new identifier.
void reset_session_store() {
  std::lock_guard lock(g_session_mutex);
  g_session_id.reset();
}
}  // namespace for_tests

}  // namespace corvalith::commands::exceptions
