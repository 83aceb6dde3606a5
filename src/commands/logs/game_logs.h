// The game's log as it grows, the tail of the launcher's own log, and opening folders.
// get_game_log keeps one process-wide table of read offsets (one lock), so each byte of a
// game log is answered once across all calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::logs {

// Binds get_game_log, get_log_tail, open_folder and open_game_logs_folder.
void bind(lib::Registry& r);

// The launcher folder's `logs` folder, where the launcher's own log file is; builds the path only.
std::filesystem::path log_directory();

// At most the newest 500 of more than 1000 new lines, `skipped` counting the lines left out
// of this answer.
struct GameLogChunk {
  std::vector<std::string> lines;
  uint64_t position = 0;
  bool truncated = false;
  uint64_t file_size = 0;
  uint64_t skipped = 0;
};
const rec::Record<GameLogChunk>& record_of(const GameLogChunk*);
// {"lines", "position", "truncated", "fileSize", "skipped"}. Never fails.
Json get_game_log(const std::optional<std::string>& profile_id, uint64_t position);

struct LogTail {
  std::string content;
  uint64_t lines = 0;
  bool truncated = false;
};
const rec::Record<LogTail>& record_of(const LogTail*);
// {"content", "lines", "truncated"}: the last `lines` lines (500 by default, at most 2000)
// of `file` below `root`, bytes that are not UTF-8 replaced. When the text is over 500,000
// bytes the oldest lines are dropped. The folders below `root` and the file are opened
// without following a link: only a regular file is read. A missing file or folder gives the
// empty tail; anything else that cannot be read (a link in place of either, a FIFO) fails
// with "Failed to open log file: {}".
Result<Json> get_log_tail(std::optional<uint64_t> lines, const std::filesystem::path& root,
                          const std::filesystem::path& file);
// The launcher's own `logs/corvalith.log` in the launcher folder.
Result<Json> get_log_tail(std::optional<uint64_t> lines);

// Opens a folder in the desktop's file manager; a path that holds something other than a
// folder is refused. "Failed to create directory: {}" or "Failed to open folder: {}".
Status open_folder(const std::string& path);
Status open_game_logs_folder(const std::optional<std::string>& profile_id);

}  // namespace corvalith::commands::logs
