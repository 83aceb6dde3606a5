/*
 * Finds Java installations by running candidates with "-version" and reading what they print on
 * the error output. A search collects candidates from PATH and the given folders, tells them apart
 * by the real file they reach, and goes through a cache shared by the whole program, so an
 * unchanged executable is not started again. The launch lookup takes the bundled runtime first,
 * then PATH, then JAVA_HOME; the launch test runs the winner and reports how it went. Both bypass
 * the cache and start a fresh process for their probes.
 */
#include "commands/java/detection.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <variant>

#include "commands/java/runtimes.h"
#include "core/ascii.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "platform/platform.h"

namespace corvalith::commands::java {

namespace stdfs = std::filesystem;

namespace {

// Sends raw bytes through the same conversion as displayed paths. The JAVA_HOME lookup also uses
// it as a test: text that comes back changed cannot stand for the original path.
std::string lossy(const std::string& bytes) { return fs::display(stdfs::path(bytes)); }

// Takes one optional plus sign and then digits only; empty text, a lone sign, any other character
// or a value above UINT32_MAX gives none. The check after each digit keeps v within 32 bits before
// the next multiplication, so the 64-bit sum cannot overflow: "4294967296" is refused at its last
// digit.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Splits at newlines only, so a carriage return stays at the end of its line. A final newline adds
// no empty line: "a\nb\n" gives two lines, and empty text gives none. The views point into the
// text, which must outlive them.
std::vector<std::string_view> answer_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

constexpr const char* kJavaOptionVariables[] = {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"};

// Probed without the option variables, as the launch runs it: they may even stop the JVM.
platform::SpawnRequest version_request(const std::string& path) {
  platform::SpawnRequest req;
  req.program = path;
  req.args = {"-version"};
  req.no_console_window = true;
  req.capture_output = true;
  for (const char* name : kJavaOptionVariables) req.env[name] = std::nullopt;
  return req;
}

// The JVM first names each option variable it honours ("Picked up _JAVA_OPTIONS: ...",
// "NOTE: Picked up JDK_JAVA_OPTIONS: ..."); such lines are not part of the answer.
std::string without_option_notes(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // The line includes its newline, so kept lines join up unchanged and each pass removes at
    // least one character, which ends the loop.
    const std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    if (line.starts_with("Picked up ") || line.starts_with("NOTE: Picked up ")) continue;
    out += line;
  }
  return out;
}

// The file a bare program name starts, as the spawner's PATH search finds it.
std::optional<stdfs::path> find_on_path(std::string_view name) {
  const char* env = std::getenv("PATH");
  // Only an unset PATH gets the default. A PATH that is set but empty counts as one empty element,
  // which the loop reads as the current directory.
  std::string_view dirs = env ? env : "/bin:/usr/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    stdfs::path candidate = stdfs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    std::error_code ec;
    // A directory or a file without execute permission does not end the search; a later PATH
    // element can still supply the program.
    if (stdfs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Two paths to the same executable (through links, or PATH) share this key.
std::string identity(const std::string& path) {
  // Yields the canonical path, with links resolved: if PATH finds /usr/bin/java and that links to
  // /usr/lib/jvm/a/bin/java, both names give the latter. When the file cannot be found or resolved
  // the given text itself is the key, so the function always has an answer.
  stdfs::path p = path;
  // Only a name without a slash is searched on PATH; any other path is used as it stands.
  if (path.find('/') == std::string::npos) {
    auto found = find_on_path(path);
    if (!found) return path;
    p = *found;
  }
  std::error_code ec;
  auto canonical = stdfs::canonical(p, ec);
  return ec ? path : canonical.string();
}

// Divides as a floating-point number so that limits below a second stay visible: 1500 ms reads
// "1.5".
std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{}", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

// The pointer argument is never read; its type selects the overload. The record is built on the
// first call and shared afterwards.
const rec::Record<JavaInstallation>& record_of(const JavaInstallation*) {
  static const rec::Record<JavaInstallation> r("JavaInstallation",
                                               {
                                                   rec::required("path", &JavaInstallation::path),
                                                   rec::required("version", &JavaInstallation::version),
                                                   rec::required("majorVersion", &JavaInstallation::major_version),
                                                   rec::required("vendor", &JavaInstallation::vendor),
                                                   rec::required("displayName", &JavaInstallation::display_name),
                                               });
  return r;
}

Json to_json(const JavaInstallation& j) { return rec::write(j); }

// Versions starting with "1." carry the major number second, so "1.8.0_301" is cut to "8.0_301"
// and then to "8". Without a further dot the whole rest is taken, so "21" gives 21. A piece that
// is not a plain number gives 0, which the search sorts last.
uint32_t major_of(std::string_view version) {
  std::string_view piece;
  if (version.size() >= 2 && version.substr(0, 2) == "1.") {
    std::string_view rest = version.substr(2);
    piece = rest.substr(0, rest.find('.'));
  } else {
    piece = version.substr(0, version.find('.'));
  }
  return parse_u32(piece).value_or(0);
}

// The first match wins, so the order of the tests is part of the result: a line holding both
// "OpenJDK" and "Zulu" is reported as OpenJDK.
std::string vendor_of(std::string_view line) {
  const std::string lower = ascii::to_lower(line);
  auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  if (has("openjdk") || has("adoptium") || has("temurin")) return "OpenJDK";
  if (has("oracle")) return "Oracle";
  if (has("graalvm")) return "GraalVM";
  if (has("zulu")) return "Azul Zulu";
  if (has("microsoft")) return "Microsoft";
  if (has("corretto")) return "Amazon Corretto";
  return "Java";
}

std::optional<JavaInstallation> parse_version_answer(const std::string& path, std::string_view err_output) {
  // The notes must go before the lines are counted, because the version is taken from the first
  // line and the vendor from the second.
  const std::string answer = without_option_notes(err_output);
  if (answer.find("version") == std::string::npos) return std::nullopt;
  const auto lines = answer_lines(answer);
  if (lines.empty()) return std::nullopt;
  const std::string_view first = lines[0];
  // For the line openjdk version "17.0.8" the quotes are at 16 and 23, so the six characters
  // between them are the version. A missing opening or closing quote means no installation.
  const size_t open = first.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = first.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;

  JavaInstallation j;
  j.path = path;
  j.version = std::string(first.substr(open + 1, close - open - 1));
  j.major_version = major_of(j.version);
  // A one-line answer has no vendor line, so the general name is used.
  j.vendor = lines.size() == 1 ? "Java" : vendor_of(lines[1]);
  j.display_name =
      path == "java" ? fmt::format("{} {} (System)", j.vendor, j.version) : fmt::format("{} {}", j.vendor, j.version);
  return j;
}

namespace {

// The error output of `path -version`; none when it could not be started or gave no answer in time.
std::optional<std::string> version_answer(const std::string& path, std::chrono::milliseconds limit) {
  // Only the error output counts here. The exit code is not looked at, and an empty output is
  // still an answer, which the parser then turns down.
  auto ran = platform::run_to_end(version_request(path), limit);
  auto* out = std::get_if<platform::RunOutput>(&ran);
  if (!out) return std::nullopt;
  if (out->timed_out) {
    log::warn(kLogTarget, "[java] {} -version gave no answer within {}s and was stopped", fs::debug_quoted_text(path),
              seconds_text(limit));
    return std::nullopt;
  }
  return lossy(out->err);
}

// Each Java's answer, kept for the program's run by the executable it reaches and that file's
// size and modification time: starting a JVM per candidate is what makes a detection slow.
// A Java that could not start or did not answer in time is asked again next time.
class AnswerCache {
 public:
  // The file's identity is the key, but the given path is what gets run. The lock is held only
  // around the map, not during the run, so a slow Java does not block other lookups; two threads
  // may therefore ask the same Java at once, and the later one overwrites the entry.
  std::optional<std::string> answer(const std::string& path, std::chrono::milliseconds limit) {
    const std::string file = identity(path);
    struct stat st {};
    // Without file data there is nothing to compare later, so such a path skips both the lookup
    // and the store and is run each time.
    const bool known = ::stat(file.c_str(), &st) == 0;
    const Stamp stamp{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<int64_t>(st.st_mtim.tv_nsec)};
    if (known) {
      std::lock_guard lock(mu_);
      auto it = answers_.find(file);
      if (it != answers_.end() && it->second.stamp == stamp) return it->second.err;
    }
    // Stamped before the run: a file replaced meanwhile is asked again next time.
    auto err = version_answer(path, limit);
    if (known && err) {
      std::lock_guard lock(mu_);
      // Replaces the entry of an older stamp, so the map holds one answer per executable, however
      // often the file changes.
      answers_[file] = {stamp, *err};
    }
    return err;
  }

 private:
  // All three values must match for a stored answer to be used; a change in size alone or in time
  // alone is enough to ask again.
  struct Stamp {
    int64_t size, mtime_s, mtime_ns;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::string err;
  };
  std::mutex mu_;
  std::map<std::string, Entry> answers_;  // guarded by mu_
};

// Created on first use, which the language makes safe between threads, and then shared by every
// search.
AnswerCache& answer_cache() {
  static AnswerCache cache;
  return cache;
}

// The raw text is cached and parsed anew each time, because the path goes into the result and one
// executable may be asked for under different paths.
std::optional<JavaInstallation> describe_once(const std::string& path, std::chrono::milliseconds limit) {
  auto err = answer_cache().answer(path, limit);
  return err ? parse_version_answer(path, *err) : std::nullopt;
}

}  // namespace

std::optional<JavaInstallation> describe_java_binary(const std::string& path, std::chrono::milliseconds limit) {
  auto err = version_answer(path, limit);
  return err ? parse_version_answer(path, *err) : std::nullopt;
}

std::vector<stdfs::path> default_java_folders() { return {"/usr/lib/jvm", "/usr/java", "/opt"}; }

std::vector<JavaInstallation> find_java_installations(const std::vector<stdfs::path>& folders,
                                                      std::chrono::milliseconds limit) {
  std::vector<JavaInstallation> found;
  std::set<std::string> listed;  // identities of the executables already in `found`
  // PATH goes first so that it claims its executable: the same file met later in a folder is
  // dropped, and the list shows it as "java".
  if (auto j = describe_once("java", limit)) {
    listed.insert(identity("java"));
    found.push_back(std::move(*j));
  }

  std::vector<std::string> candidates;
  for (const auto& folder : folders) {
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be read is passed over; the others are still searched.
    if (ec) continue;
    std::vector<stdfs::path> entries;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      // A listing that fails part way keeps the entries read so far.
      if (ec) break;
      entries.push_back(it->path());
    }
    // Listing order is the file system's; name order keeps the result the same from run to run.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      const stdfs::path exe = entry / "bin" / ("java" + platform::current_profile().exe_suffix);
      if (has_metadata(exe)) candidates.push_back(fs::display(exe));
    }
  }

  for (const auto& candidate : candidates) {
    const std::string id = identity(candidate);
    // Identities are added only after a usable answer, so a candidate that failed does not rule
    // out another path to the same file.
    if (listed.count(id)) continue;
    if (auto j = describe_once(candidate, limit)) {
      listed.insert(id);
      found.push_back(std::move(*j));
    }
  }
  // Equal major versions keep their order of discovery: with 17 from PATH, then 21 and 17 from
  // folders, the result is 21, the PATH 17, the folder 17.
  std::stable_sort(found.begin(), found.end(), [](const JavaInstallation& a, const JavaInstallation& b) {
    return a.major_version > b.major_version;
  });
  return found;
}

uint32_t get_required_java_version(std::string_view minecraft_version) {
  // Cuts off any suffix, so "1.20.5-rc1" is judged as 1.20.5.
  std::string_view base = minecraft_version.substr(0, minecraft_version.find('-'));
  std::vector<uint32_t> numbers;
  while (true) {
    const size_t dot = base.find('.');
    // Pieces that are not numbers are dropped, not counted as zero. A name such as "24w14a" leaves
    // no numbers at all and so falls to the default of 8 below.
    if (auto n = parse_u32(base.substr(0, dot))) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    base.remove_prefix(dot + 1);
  }
  if (numbers.size() < 2) return 8;
  const uint32_t major = numbers[0], minor = numbers[1];
  const std::optional<uint32_t> patch = numbers.size() > 2 ? std::optional<uint32_t>(numbers[2]) : std::nullopt;
  // The tests run from newest to oldest, and each relies on those above having failed. 26.1 gives
  // 25; 1.20.5 gives 21, while 1.20.4 and a bare 1.20 without a patch number fall through to 17;
  // 1.17.1 gives 16 and 1.16.5 gives 8.
  if (major > 25) return 25;
  if (major != 1) return 21;
  if (minor >= 21) return 21;
  if (minor == 20 && patch && *patch >= 5) return 21;
  if (minor >= 18) return 17;
  if (minor == 17) return 16;
  return 8;
}

Result<std::string> resolve_java_path(std::chrono::milliseconds limit) {
  // A bundled runtime ends the lookup without being started, so this case costs no version run.
  if (auto bundled = get_bundled_java_path()) {
    log::info(kLauncherLogTarget, "Using bundled Java at: {}", *bundled);
    return *bundled;
  }

  auto ran = platform::run_to_end(version_request("java"), limit);
  // A Java that cannot be started, times out or does not print "version" on its error output is no
  // failure yet; the lookup goes on to JAVA_HOME. A nonzero exit code does not rule it out if that
  // word is there.
  if (auto* out = std::get_if<platform::RunOutput>(&ran)) {
    if (out->timed_out) {
      log::warn(kLauncherLogTarget, "java -version gave no answer within {}s and was stopped", seconds_text(limit));
    } else if ((out->exit_code == 0 || !out->err.empty()) && lossy(out->err).find("version") != std::string::npos) {
      // Returns the bare name, not the file found, so whoever starts it searches PATH again.
      return std::string("java");
    }
  }

  if (const char* home = std::getenv("JAVA_HOME")) {
    const std::string value = home;
    // The result is handed on as text, so a value that the conversion would alter is skipped: the
    // altered path would name another file.
    if (lossy(value) == value) {
      std::string exe = fmt::format("{}/bin/java{}", value, platform::current_profile().exe_suffix);
      // This Java is only looked for on disk, not run, so a broken one shows up at its first
      // launch.
      if (has_metadata(exe)) return exe;
    }
  }
  return fail("Java not found. Please install Java 17 or later and ensure it's in your PATH.");
}

const rec::Record<JavaTestResult>& record_of(const JavaTestResult*) {
  static const rec::Record<JavaTestResult> r(
      "JavaTestResult", {
                            rec::required("javaPath", &JavaTestResult::java_path),
                            rec::required("success", &JavaTestResult::success),
                            rec::optional("exitCode", &JavaTestResult::exit_code),
                            rec::required("stdout", &JavaTestResult::out),
                            rec::required("stderr", &JavaTestResult::err),
                            rec::optional("spawnError", &JavaTestResult::spawn_error),
                            rec::required("usedCreateNoWindow", &JavaTestResult::used_create_no_window),
                        });
  return r;
}

Json to_json(const JavaTestResult& r) { return rec::write(r); }

Result<JavaTestResult> java_launch_test(bool disable_create_no_window, std::chrono::milliseconds limit) {
  CV_ASSIGN(std::string path, resolve_java_path(limit));
  log::info(kLauncherLogTarget, "[JavaTest] Resolved java path: {}", path);

  platform::SpawnRequest req = version_request(path);
  // Overrides the flag that version_request sets, leaving the rest of the request equal to that of
  // the other probes.
  req.no_console_window = !disable_create_no_window;
  log::info(kLauncherLogTarget, "[JavaTest] Spawning: {} -version (CREATE_NO_WINDOW={})", path, req.no_console_window);

  JavaTestResult result;
  result.java_path = path;
  result.used_create_no_window = req.no_console_window;
  auto ran = platform::run_to_end(req, limit);
  // A failed start is a finding of the test, not an error of the call: the caller gets a normal
  // result with success false and spawn_error set.
  if (auto* e = std::get_if<platform::SpawnError>(&ran)) {
    log::error(kLauncherLogTarget, "[JavaTest] Failed to spawn: {}", e->message);
    result.spawn_error = fmt::format("{} (os error {})", e->message,
                                     log::debug_optional(e->code != 0 ? std::optional<int>(e->code) : std::nullopt));
    return result;
  }
  auto& out = std::get<platform::RunOutput>(ran);
  // Both outputs are filled in before the timeout check, so a Java that was stopped still shows
  // what it had printed.
  result.out = lossy(out.out);
  result.err = lossy(out.err);
  if (out.timed_out) {
    // Its exit code would be the kill's, not its own.
    result.spawn_error = fmt::format("Java did not exit within {}s and was stopped", seconds_text(limit));
    log::error(kLauncherLogTarget, "[JavaTest] {}", *result.spawn_error);
    return result;
  }
  result.exit_code = out.exit_code;
  // Success depends on the exit code alone; the text printed is not examined.
  result.success = out.exit_code == 0;
  const auto lines = answer_lines(result.err);
  std::string first = lines.empty() ? std::string("(empty)") : std::string(lines[0]);
  // Lines are split at the newline only, so output with CRLF endings would leave a carriage return
  // in the log line.
  if (!lines.empty() && !first.empty() && first.back() == '\r') first.pop_back();
  log::info(kLauncherLogTarget, "[JavaTest] Exited {} — stderr: {}", log::debug_optional(result.exit_code), first);
  return result;
}

}  // namespace corvalith::commands::java
