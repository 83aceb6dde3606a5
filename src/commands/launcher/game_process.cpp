/*
 * Starts the game, follows it until it ends and keeps its state in globals. A start notes the log
 * folder, spawns the process and detaches three threads: two copy its pipes and one waits for the
 * exit. When the game ends by itself, the waiting thread stores the exit code before it clears the
 * running flag, so whoever sees the flag drop can ask for the crash information at once. A kill
 * and that thread may race; the generation under g_child_mu decides which of them clears the
 * state.
 */
#include "commands/launcher/game_process.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>
#include <cerrno>

#include "commands/exceptions/exceptions.h"
#include "commands/launcher/game_output.h"
#include "commands/launcher/game_state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/utf8.h"

namespace corvalith::commands::launcher {

namespace stdfs = std::filesystem;
using minecraft::launch::LaunchCommand;
using minecraft::launch::LaunchConfig;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::launcher";

std::atomic<uint32_t> g_pid{0};
// 0 means nothing to surface: a clean exit stores 0 too, and get_game_crash_info sets it back to 0
// when it takes the code.
std::atomic<int32_t> g_last_exit_code{0};

std::mutex g_log_dir_mu;  // guards g_log_dir
std::optional<stdfs::path> g_log_dir;

// The child of the current game and its generation. A watcher or kill touches the shared
// state only while its generation is current, so an old game never clears a newer one's.
std::mutex g_child_mu;  // guards g_child, g_generation, g_watchers
std::condition_variable g_watchers_cv;
std::shared_ptr<platform::Child> g_child;
// Goes up on a start, a kill and a reset. Example: a start makes it 1 and a kill 2; the first
// game's watcher still carries 1, finds 2, or 3 after another start, and leaves the state alone.
uint64_t g_generation = 0;
int g_watchers = 0;

// How long the exit is held back for the rest of the game's output: only a process the game
// left behind holding its pipes open makes the wait reach it.
constexpr auto kOutputDrainLimit = std::chrono::seconds(10);

// Follows one of the game's pipes to its end: kept for the run and passed on to the
// launcher's own stream, as when the game wrote there itself.
void follow_output(std::shared_ptr<platform::Child> child, platform::Child::Stream which, uint64_t run) {
  const int forward = which == platform::Child::Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  // Drops to false at the first failed write to the launcher's stream. Reading goes on regardless:
  // the text is still kept for the run, and a pipe nobody empties would fill up and block the
  // game.
  bool forwarding = true;
  char buf[8192];
  while (const size_t n = child->read_some(which, buf, sizeof buf)) {
    append_game_output(run, std::string_view(buf, n));
    if (forwarding) forwarding = fs::write_all(forward, {buf, n});
  }
  end_game_output_stream(run);
}

void game_exit_watcher(std::shared_ptr<platform::Child> child, uint64_t generation, uint64_t run) {
  const int code = child->wait();
  (void)wait_game_output_ended(run, kOutputDrainLimit);
  const auto signal = child->term_signal();
  // A result of -1 counts as a failed wait only when no signal ended the process. Both cases leave
  // -1 for get_game_crash_info.
  if (code == -1 && !signal) {
    log::error(kTarget, "Failed to wait for game process: {}", "the process could not be waited for");
    g_last_exit_code.store(-1);
  } else {
    if (signal) {
      log::info(kTarget, "Game exited with status: signal {} (exit code {})", *signal, code);
    } else {
      log::info(kTarget, "Game exited with status: {}", static_cast<uint32_t>(code));
    }
    if (code != 0) log::warn(kTarget, "Game exited with non-zero status: {}", code);
    // Stored whatever the generation, and after the wait for the output, so the game's last lines
    // are normally in place once the code can be seen.
    g_last_exit_code.store(code);
  }
  std::lock_guard lock(g_child_mu);
  // After a kill or a newer start the flag, the pid and the child are no longer this watcher's, so
  // they stay as they are.
  if (generation == g_generation && g_child) {
    g_child.reset();
    game_running_flag().store(false);
    g_pid.store(0);
  }
  // Counted down even for an outdated generation, and last, so a zero count means the watchers are
  // done with the shared state.
  --g_watchers;
  g_watchers_cv.notify_all();
}

// The start itself; a failed start answers the platform's error.
std::optional<platform::SpawnError> spawn_game_process(const LaunchCommand& command, const stdfs::path& logs_dir,
                                                       const platform::Spawner& spawner) {
  {
    std::lock_guard lock(g_log_dir_mu);
    g_log_dir = logs_dir;
  }
  auto request = minecraft::launch::to_spawn_request(command);
  request.capture_output = true;
  // Opened before the spawn so the readers have a run to file their bytes under; 2 stands for
  // stdout and stderr.
  const uint64_t run = begin_game_output(logs_dir, 2);
  auto spawned = spawner(request);
  if (auto* e = std::get_if<platform::SpawnError>(&spawned)) return *e;
  // Shared from here on: the readers, the watcher, g_child and a running kill_game each hold it,
  // so the handle stays valid until the last one lets go.
  std::shared_ptr<platform::Child> child = std::move(std::get<std::unique_ptr<platform::Child>>(spawned));
  const auto pid = static_cast<uint32_t>(child->pid());
  log::info(kTarget, "Game process spawned successfully with PID: {}", pid);
  g_pid.store(pid);
  // Held until the threads are started. The watcher of a game that ends at once waits on this
  // lock, so it cannot try to clear g_child before it is set.
  std::lock_guard lock(g_child_mu);
  const uint64_t generation = ++g_generation;
  g_child = child;
  ++g_watchers;
  try {
    std::thread(follow_output, child, platform::Child::Stream::Out, run).detach();
    std::thread(follow_output, child, platform::Child::Stream::Err, run).detach();
    std::thread(game_exit_watcher, child, generation, run).detach();
  } catch (const std::system_error& e) {
    // Nobody could follow it: end it rather than leave a game the launcher cannot see.
    --g_watchers;
    g_child.reset();
    g_pid.store(0);
    (void)child->kill();
    // Error 0 is not a platform code: start_game_process turns it into no code, so this failure is
    // not retried and its own message is returned.
    return platform::SpawnError{0, fmt::format("Failed to start the game's exit watcher: {}", e.what())};
  }
  return std::nullopt;
}

void report(const std::string& message, std::string_view operation, const LaunchConfig& config,
            const std::string& profile_id, std::optional<int> code) {
  exceptions::ExceptionContext ctx;
  ctx.profile_id = profile_id;
  ctx.minecraft_version = config.version_id;
  if (code) ctx.error_code = std::to_string(*code);
  ctx.data_dir = fs::display(config.game_dir);
  exceptions::report_exception("Launcher", operation, message, ctx);
}

bool blocked_code(int code) { return code == 5 || code == 225; }

}  // namespace

std::string launch_error_message(int code) {
  if (code == 5) {
    return "Access denied while starting Java (Windows error 5). Most commonly caused by Windows Defender "
           "Controlled Folder Access or antivirus software. Add Corvalith and its Java folder to your "
           "antivirus exclusions, or disable Controlled Folder Access in Windows Security → Virus & threat "
           "protection settings.";
  }
  return "Launch blocked by antivirus/security software (Windows error 225). Add the Corvalith and Java "
         "folders to AV exclusions, then try again.";
}

Status start_game_process(const LaunchCommand& command, const LaunchConfig& config, settings::Settings& settings,
                          const std::string& profile_id, const platform::Spawner& spawner) {
  const auto logs_dir = config.game_dir / "logs";
  game_running_flag().store(true);
  log::info(kTarget, "Spawning game process...");
  auto err = spawn_game_process(command, logs_dir, spawner);
  if (!err) return {};

  const std::optional<int> code = err->code != 0 ? std::optional<int>(err->code) : std::nullopt;
  // Once the setting is on, the first try already ran without the window flag, so a refusal goes
  // straight to the general failure below.
  if (code && blocked_code(*code) && !settings.disable_create_no_window) {
    log::warn(kTarget,
              "Windows launch block Some({}) detected with CREATE_NO_WINDOW flag. Retrying without the flag...", *code);
    // Changes the caller's copy; the stored settings are updated separately, and the retry runs
    // even if that save fails.
    settings.disable_create_no_window = true;
    // Only this field changes: the record loaded at the launch's start may be older than the
    // player's last save.
    auto saved = settings::update_settings([](settings::Settings& s) { s.disable_create_no_window = true; });
    if (!saved) {
      log::error(kTarget, "Failed to save settings after access denied error: {}", saved.error());
    } else {
      log::info(kTarget, "Saved setting to disable CREATE_NO_WINDOW for future launches");
    }
    log::info(kTarget, "Retrying game launch without CREATE_NO_WINDOW flag...");
    const auto retry = minecraft::launch::build_launch_command(config, false);
    auto err2 = spawn_game_process(retry, logs_dir, spawner);
    if (!err2) return {};
    const std::string message =
        fmt::format("Failed to launch game even after retrying without CREATE_NO_WINDOW: {}", err2->message);
    log::error(kTarget, "{}", message);
    // The first refusal's code is kept. Example: code 5, then a retry failing with code 2: the
    // message holds the second error's text, the report says 5 and the user gets the access-denied
    // text.
    report(message, "spawnGameProcess_retry", config, profile_id, code);
    game_running_flag().store(false);
    return fail(launch_error_message(*code));
  }
  const std::string message = fmt::format("Failed to launch game: {}", err->message);
  log::error(kTarget, "{}", message);
  report(message, "spawnGameProcess", config, profile_id, code);
  game_running_flag().store(false);
  if (code && blocked_code(*code)) return fail(launch_error_message(*code));
  return fail(message);
}

Status kill_game() {
  const uint32_t pid = g_pid.load();
  if (pid == 0) return fail("No game process is running");
  log::info(kTarget, "Attempting to kill game process with PID: {}", pid);
  std::shared_ptr<platform::Child> child;
  {
    std::lock_guard lock(g_child_mu);
    // Copied so that the kill runs outside the lock; the copy keeps the child alive even if the
    // watcher resets g_child meanwhile.
    child = g_child;
  }
  // The pid is published a moment before the child and read without the lock, so it alone does not
  // prove there is a child to kill.
  if (!child) return fail("No game process is running");
  if (auto st = child->kill(); !st) {
    log::error(kTarget, "Failed to kill game process {}: {}", pid, st.error());
    return fail("Failed to kill game process");
  }
  log::info(kTarget, "Successfully killed game process");
  std::lock_guard lock(g_child_mu);
  // Unless the watcher got there first: then a new launch may already hold the flag.
  if (g_child == child) {
    // The watcher still records the exit code, but the state is no longer its to clear.
    g_child.reset();
    // Outdates the killed game's watcher, so it cannot clear the flag of a game started right
    // after this.
    ++g_generation;
    game_running_flag().store(false);
    g_pid.store(0);
  }
  return {};
}

namespace {

// The last `count` lines (a line ends at "\n" or "\r\n"), joined with "\n".
std::string last_lines(std::string_view text, size_t count) {
  // Views into `text`; nothing is copied until the chosen lines are joined. Example with count 2:
  // "a\r\nb\nc" splits into a, b and c, starts at index 1 and returns "b\nc".
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  // Text ending in a newline leaves `rest` empty here, so no blank last line is counted.
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const size_t from = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) joined.push_back('\n');
    joined += lines[i];
  }
  return joined;
}

}  // namespace

const rec::Record<GameCrashInfo>& record_of(const GameCrashInfo*) {
  static const rec::Record<GameCrashInfo> r(
      "GameCrashInfo", {
                           rec::required("exitCode", &GameCrashInfo::exit_code),
                           rec::optional("logTail", &GameCrashInfo::log_tail),
                           rec::optional("logSource", &GameCrashInfo::log_source,
                                         rec::EnumCodec<CrashLogSource>{{{"latest.log", CrashLogSource::LatestLog},
                                                                         {"output", CrashLogSource::Output}}}),
                       });
  return r;
}

Json get_game_crash_info() {
  // Taking the code and setting 0 is one atomic step, so of two callers at once one gets the crash
  // and the other null.
  const int32_t code = g_last_exit_code.exchange(0);
  if (code == 0) return nullptr;
  std::optional<stdfs::path> dir;
  {
    std::lock_guard lock(g_log_dir_mu);
    dir.swap(g_log_dir);
  }
  std::optional<std::string> tail;
  std::optional<CrashLogSource> source;
  if (dir) {
    const auto file = *dir / "latest.log";
    std::error_code ec;
    if (!stdfs::exists(file, ec)) {
      log::warn(kTarget, "latest.log not found at {}", fs::display(file));
    } else if (!latest_log_of_current_run(*dir)) {
      // A log left by an earlier run would explain the wrong crash, so it is passed over and the
      // captured output is tried instead.
      log::warn(kTarget, "latest.log at {} is from an earlier run", fs::display(file));
    } else if (auto text = fs::read_file(file); !text) {
      log::error(kTarget, "Failed to read latest.log: {}", text.error());
    } else {
      tail = last_lines(*text, 300);
      source = CrashLogSource::LatestLog;
    }
    // The game died before it wrote a log of its own: what it printed says why.
    if (!tail) {
      if (auto out = game_output_in_place_of_latest_log({*dir}); out && !out->bytes.empty()) {
        tail = last_lines(utf8::mend(out->bytes), 300);
        source = CrashLogSource::Output;
      }
    }
  }
  log::info(kTarget, "Surfacing game crash: exit_code={}, log_available={}", code, tail.has_value());
  return rec::write(GameCrashInfo{code, std::move(tail), source});
}

uint32_t game_pid() { return g_pid.load(); }

namespace for_tests {

bool wait_for_watchers(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_child_mu);
  return g_watchers_cv.wait_for(lock, limit, [] { return g_watchers == 0; });
}

void reset_game_state() {
  std::lock_guard lock(g_child_mu);
  g_child.reset();
  // Outdates watchers still running. g_watchers is left as it is, because those threads will still
  // count themselves down.
  ++g_generation;
  game_running_flag().store(false);
  g_pid.store(0);
  g_last_exit_code.store(0);
  std::lock_guard lock2(g_log_dir_mu);
  g_log_dir.reset();
  reset_game_output();
}

}  // namespace for_tests

}  // namespace corvalith::commands::launcher
