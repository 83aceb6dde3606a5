// The standard output and error of the game started last, kept for its run: a game that dies
// before it writes latest.log (the JVM refusing its class path, a missing main class) leaves
// its cause only there. The crash information and the console read it in place of latest.log.
//
// One run at a time: begin_game_output starts a new one and drops the old. Its newest
// kGameOutputLimit bytes stay in memory, offsets counting every byte the run wrote. One mutex
// guards the run; the threads that follow the child's pipes append under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalith::commands::launcher {

inline constexpr size_t kGameOutputLimit = 256 * 1024;

// A new run whose game writes into `logs_dir`, followed through `streams` pipes; answers its
// number. The previous run's output is dropped.
uint64_t begin_game_output(const std::filesystem::path& logs_dir, int streams);
// Bytes of run `run`; a run that is no longer the current one is ignored.
void append_game_output(uint64_t run, std::string_view bytes);
// One of the run's streams reached its end.
void end_game_output_stream(uint64_t run);
// Waits (at most `limit`) until every stream of the run has ended; true when they have. A
// stream held open by a process the game left behind ends the wait at the limit.
bool wait_game_output_ended(uint64_t run, std::chrono::milliseconds limit);

// Whether `logs_dir`/latest.log was written during the current run (modified since it began).
// Without a run, whether the file exists.
bool latest_log_of_current_run(const std::filesystem::path& logs_dir);

struct GameOutputChunk {
  uint64_t run = 0;
  uint64_t begin = 0;  // offset of `bytes`, counted from the run's first byte
  uint64_t end = 0;    // bytes the run has written so far
  std::string bytes;   // the newest kGameOutputLimit bytes, as the game wrote them
};

// The current run's output, when its logs folder is one of `logs_dirs` and it wrote no
// latest.log there; none otherwise.
std::optional<GameOutputChunk> game_output_in_place_of_latest_log(const std::vector<std::filesystem::path>& logs_dirs);

namespace for_tests {
void reset_game_output();
}

}  // namespace corvalith::commands::launcher
