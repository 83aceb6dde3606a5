/*
 * Collects the output of one game run in a single buffer under a mutex. begin_game_output hands
 * out a run number that the pipe readers pass back with their bytes and stream ends; a number that
 * is no longer current is ignored, so a late thread of an earlier game cannot disturb the new run.
 * The buffer is given out only when the run's own latest.log has not been written since it began.
 */
#include "commands/launcher/game_output.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace corvalith::commands::launcher {

namespace stdfs = std::filesystem;

namespace {

// Kernel file times come from a coarse clock: a file written just after the run began may
// carry a time a little before it.
constexpr auto kClockSlack = std::chrono::seconds(1);

struct Run {
  uint64_t number = 0;
  stdfs::path logs_dir;
  stdfs::file_time_type started{};
  int open_streams = 0;
  uint64_t written = 0;  // every byte of the run
  std::string kept;      // the newest bytes, up to twice the limit between trims
};

std::mutex g_mu;  // guards g_run
std::condition_variable g_ended;
Run g_run;

bool same_folder(const stdfs::path& a, const stdfs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

bool written_since(const stdfs::path& file, stdfs::file_time_type since) {
  std::error_code ec;
  const auto t = stdfs::last_write_time(file, ec);
  return !ec && t + kClockSlack >= since;
}

}  // namespace

uint64_t begin_game_output(const stdfs::path& logs_dir, int streams) {
  std::lock_guard lock(g_mu);
  const uint64_t number = g_run.number + 1;
  g_run = Run{number, logs_dir, stdfs::file_time_type::clock::now(), streams, 0, {}};
  // Wakes those waiting for the previous run, whose number no longer matches.
  g_ended.notify_all();
  return number;
}

void append_game_output(uint64_t run, std::string_view bytes) {
  std::lock_guard lock(g_mu);
  if (run != g_run.number) return;
  g_run.written += bytes.size();
  // With the limit at 262144 bytes, nothing is cut until more than 524288 are held; then the
  // oldest go and 262144 stay.
  g_run.kept.append(bytes);
  // Trimmed in steps so that appending stays cheap.
  if (g_run.kept.size() > 2 * kGameOutputLimit) g_run.kept.erase(0, g_run.kept.size() - kGameOutputLimit);
}

void end_game_output_stream(uint64_t run) {
  std::lock_guard lock(g_mu);
  if (run != g_run.number || g_run.open_streams == 0) return;
  --g_run.open_streams;
  g_ended.notify_all();
}

bool wait_game_output_ended(uint64_t run, std::chrono::milliseconds limit) {
  std::unique_lock lock(g_mu);
  // Also true once another run has replaced this one, since no more of its output is taken.
  return g_ended.wait_for(lock, limit, [run] { return run != g_run.number || g_run.open_streams == 0; });
}

bool latest_log_of_current_run(const stdfs::path& logs_dir) {
  const stdfs::path file = logs_dir / "latest.log";
  stdfs::file_time_type started;
  {
    std::lock_guard lock(g_mu);
    if (g_run.number == 0) {
      std::error_code ec;
      return stdfs::exists(file, ec);
    }
    // Copied so that the file is looked at without holding the lock.
    started = g_run.started;
  }
  return written_since(file, started);
}

std::optional<GameOutputChunk> game_output_in_place_of_latest_log(const std::vector<stdfs::path>& logs_dirs) {
  std::lock_guard lock(g_mu);
  if (g_run.number == 0) return std::nullopt;
  const bool own = std::any_of(logs_dirs.begin(), logs_dirs.end(),
                               [](const stdfs::path& d) { return same_folder(d, g_run.logs_dir); });
  if (!own || written_since(g_run.logs_dir / "latest.log", g_run.started)) return std::nullopt;
  // kept may exceed the limit between trims. With 600000 bytes written and 300000 kept, start is
  // 37856, begin 337856 and end 600000.
  const size_t start = g_run.kept.size() > kGameOutputLimit ? g_run.kept.size() - kGameOutputLimit : 0;
  GameOutputChunk chunk;
  chunk.run = g_run.number;
  chunk.end = g_run.written;
  chunk.begin = g_run.written - (g_run.kept.size() - start);
  chunk.bytes = g_run.kept.substr(start);
  return chunk;
}

namespace for_tests {
void reset_game_output() {
  std::lock_guard lock(g_mu);
  // The number goes up rather than back to 0, so writers of the dropped run are still ignored.
  g_run = Run{g_run.number + 1, {}, {}, 0, 0, {}};
  g_ended.notify_all();
}
}  // namespace for_tests

}  // namespace corvalith::commands::launcher
