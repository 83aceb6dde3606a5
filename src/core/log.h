// The logging facade. One process-wide logger with three kinds of sink (the log file,
// standard output, the interface channel). The level check comes before any formatting.
// Never format a token, code or secret into a message: log its length instead.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::log {

// Numbering of the facade: error is 1, trace is 5.
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_word(Level l);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

// "[" local time "][" level "][" target "] " message; the sinks add the line end.
std::string format_line(const Record& r, const std::tm& local_time);

class Sink {
 public:
  virtual ~Sink() = default;
  // Called with the whole formatted line; implementations write whole lines.
  virtual void write(const Record& r, const std::string& line) = 0;
  // Opens its file again (the folder may have been deleted); sinks without a file ignore it.
  virtual void reopen() {}
};

// The maximum level that passes; Debug by default (trace records are dropped).
void set_max_level(Level l);
inline bool enabled(Level l);

void add_sink(std::shared_ptr<Sink> sink);
void clear_sinks();  // tests

// Standard output sink.
std::shared_ptr<Sink> stdout_sink();
// The interface channel: hands each line to `deliver(line, level_number)` where the level
// number is 6 minus the facade's (1 trace ... 5 error). The caller decides the thread.
std::shared_ptr<Sink> channel_sink(std::function<void(std::string line, int level)> deliver);

// The log file `corvalith.log` in `folder`: creates the folder, rotates once at start when the
// file is larger than `max_bytes` (keeping at most `keep` files), then opens it for appending.
// The folder and its files are used through its handle (core/folder.h): a `folder` that is a
// link fails with "failed to create log folder {}: {}" (the system's ELOOP text) and nothing is
// written through it; a link in the log file's place, or a log file with a second name (a hard
// link, maybe to a file outside), is replaced by a fresh file. A line the file cannot take (a
// full disk) is left out of it whole, never in part; the file takes lines again as soon as it
// can, the first of them preceded by one that counts the lines left out.
// `now_utc` names the rotated file; injectable for tests.
struct FileSinkOptions {
  std::filesystem::path folder;
  std::string stem = "corvalith";
  uint64_t max_bytes = 3'000'000;
  int keep = 5;
  std::function<std::chrono::system_clock::time_point()> now_utc;
};
Result<std::shared_ptr<Sink>> file_sink(const FileSinkOptions& options);
// Every sink opens its file again, creating the folder; for after the launcher folder was
// cleared under an open log file.
void reopen_files();

// One call writes one line: line breaks and other control characters in the message (C0, DEL,
// C1, U+2028 and U+2029) become visible escapes (\n, \r, \t, \u{1b}), since messages carry
// text from outside (the page's log command, names, server texts).
void write(Level l, std::string_view target, std::string message);
std::string escape_controls(std::string message);

namespace detail {
extern int g_max_level;
}
inline bool enabled(Level l) { return static_cast<int>(l) <= detail::g_max_level; }

template <class... A>
void log(Level l, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(l)) return;
  write(l, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  log(Level::Error, t, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  log(Level::Warn, t, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  log(Level::Info, t, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  log(Level::Debug, t, f, std::forward<A>(a)...);
}
template <class... A>
void trace(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  log(Level::Trace, t, f, std::forward<A>(a)...);
}

// "[REDACTED (N chars)]": the only form in which a token may reach a log line.
std::string redacted(std::string_view secret);

// A text from outside (an argument, an address) as a line may show it: when longer than
// `max` bytes, its head (three quarters) and tail joined by " … ", cut on UTF-8 boundaries.
// Refusals cut what they echo the same way.
inline constexpr size_t kMaxEchoBytes = 2048;
std::string cut(std::string_view text, size_t max = kMaxEchoBytes);

// An optional value as the debug lines show it: "Some(8)", "Some(16.0)" (a whole double keeps
// its ".0"), "Some(\"x\")" (a text quoted as fs::debug_quoted_text does) or "None".
template <class T>
std::string debug_optional(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}
std::string debug_optional(const std::optional<double>& v);
std::string debug_optional(const std::optional<std::string>& v);

}  // namespace corvalith::log
