// The OS layer. Everything that the launcher asks of the operating system goes through here;
// pure functions take a PlatformProfile instead of reading globals.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace corvalith::platform {

namespace stdfs = std::filesystem;

// ---- folders ----
// $XDG_DATA_HOME, else $HOME/.local/share; "." when neither is known. Asked afresh each call.
stdfs::path roaming_app_data_dir();
stdfs::path launcher_data_dir();  // roaming / "Corvalith"
stdfs::path game_data_dir();      // roaming / ".corvalith"
// The user's home folder ($HOME), empty when unknown.
stdfs::path home_dir();
// The vanilla game folder: $HOME/.minecraft (roaming / ".minecraft" without a home).
stdfs::path vanilla_game_dir();
Result<stdfs::path> executable_path();

// ---- memory and system facts ----
struct MemoryStatus {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};
std::optional<MemoryStatus> memory_status();

// What rules, natives and class paths are built for.
struct PlatformProfile {
  std::string os_name;       // rule OS name: "linux", "windows", "osx"
  std::string arch;          // "x86_64", "aarch64"...
  std::string natives_key;   // key into a library's `natives` map: "linux", "windows", "osx"
  char classpath_separator;  // ':' or ';'
  std::string exe_suffix;    // "" or ".exe"
};
const PlatformProfile& current_profile();
PlatformProfile windows_profile();

struct SystemFacts {
  std::string os;          // "linux"
  std::string os_version;  // e.g. "Debian GNU/Linux 12 (bookworm)"
  std::string arch;        // "x86_64"
};
SystemFacts system_facts();

// ---- processes ----
struct SpawnRequest {
  stdfs::path program;
  std::vector<std::string> args;
  std::optional<stdfs::path> working_dir;
  std::map<std::string, std::optional<std::string>> env;  // set, or remove when nullopt
  bool no_console_window = false;                         // carried as a value; no effect on this platform
  bool capture_output = false;                            // pipes for stdout and stderr
  bool detached = false;                                  // not waited for by anyone (explorer-like helpers)
};

// A started child process owned by the launcher.
class Child {
 public:
  virtual ~Child() = default;
  virtual pid_t pid() const = 0;
  // Blocks until the child ends; the exit code, or 128 + signal for a signal death.
  virtual int wait() = 0;
  // After wait() or try_wait() answered: the signal that ended the child, if one did.
  virtual std::optional<int> term_signal() const { return std::nullopt; }
  // Polls without blocking.
  virtual std::optional<int> try_wait() = 0;
  // Ends the child (SIGKILL) through its handle; never a reused id.
  virtual Status kill() = 0;
  // Reads all of stdout/stderr until EOF (capture_output only).
  virtual std::string read_stdout() = 0;
  virtual std::string read_stderr() = 0;
  // capture_output only: blocks until the stream has bytes and puts up to `n` of them in
  // `buf`; 0 at its end. One reader per stream, for output followed as it comes.
  enum class Stream { Out, Err };
  virtual size_t read_some(Stream, char*, size_t) { return 0; }
};

struct SpawnError {
  int code = 0;  // system error number (Windows error codes on that platform: 5, 225)
  std::string message;
};

using Spawner = std::function<std::variant<std::unique_ptr<Child>, SpawnError>(const SpawnRequest&)>;
// The real spawner; tests inject their own. A program name without "/" is looked up in the
// launcher's own PATH. The child starts with no blocked signals and default dispositions,
// and holds no descriptor of the launcher's but its standard streams;
// dropping the handle of a child nobody waited for reaps it in the background.
std::variant<std::unique_ptr<Child>, SpawnError> spawn(const SpawnRequest& request);
// A variable the program put in its environment for the web engine's processes, which inherit
// it: spawn() leaves it out of every child's environment (unless the request sets it).
void withhold_from_children(std::string key);

// Runs a program to its end with captured output, with a time limit.
struct RunOutput {
  int exit_code = -1;
  std::string out, err;
  bool timed_out = false;
};
Result<RunOutput> run_captured(const SpawnRequest& request, std::chrono::milliseconds limit);
// The same, with a failed start answered as the SpawnError (its system error number kept).
// A child still running at the limit is killed; `timed_out` tells.
std::variant<RunOutput, SpawnError> run_to_end(const SpawnRequest& request, std::chrono::milliseconds limit);

// Opens an http(s) URL or a folder with the desktop's default handler, without a shell.
Status open_url(const std::string& url);
Status open_folder(const stdfs::path& folder);

// ---- stopping ----
// From now on SIGINT and SIGTERM only ask the process to stop; the request waits for
// handle_stop_requests. Call first thing in main: threads that libraries start before it
// take signals too, and the default action there would end the process at once.
void catch_stop_signals();
// A stop request (one already made included) runs `stop` once, on a thread of its own. When
// the process is still there `grace` later, it ends with exit code 0 without waiting for the
// work in progress (a command waiting on the network, a child process or a dialog). Once.
void handle_stop_requests(std::function<void()> stop, std::chrono::milliseconds grace);

// Ends this process's own child processes that carry one of `names` (as the kernel shows a
// process name: at most 15 characters are compared): SIGTERM at once, SIGKILL to those still
// running after `grace`. Answers how many there were. Other children (the game) are left alone.
int end_child_processes(const std::vector<std::string>& names, std::chrono::milliseconds grace);

// ---- self-update ----
struct UpdateInstall {
  stdfs::path program;                    // the program file the update replaces
  std::vector<std::string> program_args;  // the running program's arguments, without argv[0]
};
// Installs an update package that the caller has already verified. Here the package is the
// program file itself, or a ZIP or tar.gz holding it (the entry named like `program`, or the
// archive's only file); it is written beside `program`, made executable and renamed over it,
// so the old file stays whole until the new one is complete. The caller then restarts.
// An installer road (NSIS elsewhere) may instead end the process from here.
Status install_update(std::string_view package, const UpdateInstall& target);
// The arguments of an unattended NSIS update: "/P", "/R", "/UPDATE", "/ARGS", then the
// program's own arguments, each one its own argument (never joined into a command text).
std::vector<std::string> nsis_update_args(const std::vector<std::string>& program_args);

}  // namespace corvalith::platform
