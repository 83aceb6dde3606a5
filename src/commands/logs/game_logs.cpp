#include "commands/logs/game_logs.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>

#include "commands/launcher/game_output.h"
#include "commands/profiles/profiles.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace corvalith::commands::logs {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::logs";
constexpr size_t kTailByteLimit = 500'000;

std::mutex g_offsets_mu;  // guards g_offsets and g_files; held for a whole get_game_log call
std::map<std::string, uint64_t> g_offsets;
// Which file each offset belongs to: a game started again rolls latest.log over to a new file,
// which can outgrow the old one before the next call, and would lose its first lines.
std::map<std::string, std::pair<dev_t, ino_t>> g_files;

stdfs::path shared_logs() { return platform::game_data_dir() / "logs"; }

std::optional<stdfs::path> profile_logs(const std::string& profile_id) {
  auto dir = profiles::profile_game_dir(profile_id);
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

// A logs folder below the game data folder, opened without passing through a link, so that
// what is read on the page's behalf is the game's own files.
std::optional<fs::Folder> open_logs(const std::optional<std::string>& profile_id) {
  stdfs::path below = "logs";
  if (profile_id) {
    if (!profiles::profile_game_dir(*profile_id)) return std::nullopt;
    below = stdfs::path("profiles") / *profile_id / "logs";
  }
  auto f = fs::Folder::open(platform::game_data_dir(), below);
  if (!f) return std::nullopt;
  return std::move(f).value();
}

// The regular file `name` of the folder (a link does not count), with its metadata.
std::optional<struct stat> regular_entry(const fs::Folder& folder, std::string_view name) {
  auto st = folder.stat(name);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return st;
}

bool modified_no_later(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec <= b.st_mtim.tv_nsec;
}

// Lines at "\n", a "\r" before it removed, an empty last line dropped.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

const rec::Record<GameLogChunk>& record_of(const GameLogChunk*) {
  static const rec::Record<GameLogChunk> r("GameLogChunk", {
                                                               rec::required("lines", &GameLogChunk::lines),
                                                               rec::required("position", &GameLogChunk::position),
                                                               rec::required("truncated", &GameLogChunk::truncated),
                                                               rec::required("fileSize", &GameLogChunk::file_size),
                                                               rec::required("skipped", &GameLogChunk::skipped),
                                                           });
  return r;
}

const rec::Record<LogTail>& record_of(const LogTail*) {
  static const rec::Record<LogTail> r("LogTail", {
                                                     rec::required("content", &LogTail::content),
                                                     rec::required("lines", &LogTail::lines),
                                                     rec::required("truncated", &LogTail::truncated),
                                                 });
  return r;
}

Json get_game_log(const std::optional<std::string>& profile_id, uint64_t position) {
  std::optional<fs::Folder> folder = open_logs(std::nullopt);
  if (profile_id) {
    auto own = open_logs(profile_id);
    auto own_latest = own ? regular_entry(*own, "latest.log") : std::nullopt;
    auto shared_latest = folder ? regular_entry(*folder, "latest.log") : std::nullopt;
    if (own_latest && (!shared_latest || modified_no_later(*shared_latest, *own_latest))) folder = std::move(own);
  }

  // Regular files only: a link in the logs folder is not followed.
  std::vector<std::string> candidates;
  if (folder) {
    if (regular_entry(*folder, "latest.log")) candidates.emplace_back("latest.log");
    for (const auto& e : folder->list()) {
      const std::string& name = e.name;
      if (e.kind == fs::EntryKind::File && name != "latest.log" && name.size() >= 4 &&
          name.compare(name.size() - 4, 4, ".log") == 0)
        candidates.push_back(name);
    }
  }

  std::lock_guard lock(g_offsets_mu);
  std::vector<std::string> lines;
  uint64_t reached = 0, total_size = 0;
  bool shrunk = false;
  for (const auto& name : candidates) {
    const stdfs::path path = folder->path() / name;
    const std::string key = path.string();
    const uint64_t stored = g_offsets.count(key) ? g_offsets[key] : 0;
    auto file = folder->open_regular(name);
    struct stat st {};
    if (!file || ::fstat(file->get(), &st) != 0) {
      log::warn(kTarget, "[GameLog] metadata failed for {}: {}", fs::display(path),
                file ? fs::os_error(errno) : file.error());
      continue;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    total_size += size;
    uint64_t start = stored;
    const std::pair identity{st.st_dev, st.st_ino};
    const auto known = g_files.find(key);
    const bool replaced = known != g_files.end() && known->second != identity;
    g_files[key] = identity;
    if (replaced) g_offsets[key] = 0;  // nothing of the new file was answered yet
    if (stored > size || replaced) {
      shrunk = true;
      start = 0;
    }
    if (start >= size) {
      reached = std::max(reached, replaced ? start : stored);
      continue;
    }
    std::string bytes(size - start, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::pread(file->get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != bytes.size()) {
      g_offsets[key] = start;  // read again from here next time
      reached = std::max(reached, start);
      continue;
    }
    for (auto& l : split_lines(utf8::mend(bytes))) lines.push_back(std::move(l));
    g_offsets[key] = size;
    reached = std::max(reached, size);
  }

  // A game that died before it wrote latest.log leaves its standard output and error in its
  // place, read on like one more file of this call.
  std::vector<stdfs::path> looked_at;
  if (folder) looked_at.push_back(folder->path());
  looked_at.push_back(shared_logs());
  if (profile_id)
    if (auto own = profile_logs(*profile_id)) looked_at.push_back(*own);
  if (auto out = launcher::game_output_in_place_of_latest_log(looked_at)) {
    const std::string key = fmt::format("<game output {}>", out->run);
    const uint64_t start = std::max(g_offsets.count(key) ? g_offsets[key] : 0, out->begin);
    total_size += out->end;
    if (start < out->end) {
      for (auto& l : split_lines(utf8::mend(std::string_view(out->bytes).substr(start - out->begin))))
        lines.push_back(std::move(l));
    }
    g_offsets[key] = out->end;
    reached = std::max(reached, out->end);
  }

  bool truncated = shrunk;
  // The page cannot count lines from byte offsets: it is told how many it will not see.
  size_t skipped = 0;
  if (lines.size() > 1000) {
    skipped = lines.size() - 500;
    lines.erase(lines.begin(), lines.end() - 500);
    truncated = position != 0 ? true : shrunk;
  }
  return rec::write(GameLogChunk{std::move(lines), reached, truncated, total_size, skipped});
}

Result<Json> get_log_tail(std::optional<uint64_t> wanted, const stdfs::path& root, const stdfs::path& file) {
  const uint64_t n = std::min<uint64_t>(wanted.value_or(500), 2000);
  auto nothing = [] { return rec::write(LogTail{}); };
  auto dir = fs::Folder::open(root, file.parent_path());
  if (!dir) {
    if (dir.error() == fs::os_error(ENOENT)) return nothing();
    return fail("Failed to open log file: {}", dir.error());
  }
  const std::string name = file.filename().string();
  if (!dir->stat(name)) return nothing();
  auto text = dir->read_regular(name);
  if (!text) return fail("Failed to open log file: {}", text.error());
  auto all = split_lines(utf8::mend(*text));
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, all.size()));
  bool truncated = all.size() > keep;
  std::string content;
  const size_t first = all.size() - keep;
  for (size_t i = first; i < all.size(); ++i) {
    if (i > first) content.push_back('\n');
    content += all[i];
  }
  if (content.size() > kTailByteLimit) {
    // Keep the newest part: start after the first line feed of the last 500,000 bytes.
    size_t from = content.size() - kTailByteLimit;
    const auto nl = content.find('\n', from == 0 ? 0 : from - 1);
    if (nl != std::string::npos && nl + 1 < content.size()) {
      from = nl + 1;
    } else {
      while (from < content.size() && (static_cast<unsigned char>(content[from]) & 0xC0) == 0x80) ++from;
    }
    content.erase(0, from);
    truncated = true;
  }
  return rec::write(LogTail{std::move(content), keep, truncated});
}

stdfs::path log_directory() { return platform::launcher_data_dir() / "logs"; }

Result<Json> get_log_tail(std::optional<uint64_t> lines) {
  return get_log_tail(lines, platform::launcher_data_dir(), stdfs::path("logs") / "corvalith.log");
}

namespace {

// The folder below one of the launcher's own folders (the profiles' game folders lie in the
// game data folder) that `p` names, as a relative path; none when it lies elsewhere.
std::optional<std::pair<stdfs::path, stdfs::path>> inside_own_folders(const stdfs::path& p) {
  const stdfs::path normal = p.lexically_normal();
  for (const stdfs::path& root : {platform::launcher_data_dir(), platform::game_data_dir()}) {
    if (!root.is_absolute()) continue;
    const stdfs::path below = normal.lexically_relative(root.lexically_normal());
    if (below.empty() || *below.begin() == "..") continue;
    return std::make_pair(root, below == "." ? stdfs::path() : below);
  }
  return std::nullopt;
}

}  // namespace

Status open_folder(const std::string& path) {
  auto checked = outside_path(path);
  if (!checked) return fail("Failed to open folder: {}", checked.error());
  // The working folder is not the player's: a relative path names nothing they asked for.
  if (!checked->is_absolute()) return fail("Failed to open folder: {} is not an absolute path", path);
  std::error_code ec;
  const auto status = stdfs::status(*checked, ec);
  if (stdfs::exists(status)) {
    if (!stdfs::is_directory(status)) return fail("Failed to open folder: {} is not a folder", path);
  } else if (auto own = inside_own_folders(*checked)) {
    // Made only inside the launcher's folders, and never through a link planted there.
    if (auto made = fs::Folder::open(own->first, own->second, true); !made)
      return fail("Failed to create directory: {}", made.error());
  } else {
    return fail("Failed to open folder: {} does not exist", path);
  }
  if (auto st = platform::open_folder(*checked); !st) return fail("Failed to open folder: {}", st.error());
  return {};
}

Status open_game_logs_folder(const std::optional<std::string>& profile_id) {
  stdfs::path folder = shared_logs();
  if (profile_id && !profile_id->empty()) {
    if (auto own = profile_logs(*profile_id); own && fs::path_exists(*own)) folder = *own;
  }
  (void)fs::create_dirs(folder);
  if (auto st = platform::open_folder(folder); !st) return fail("Failed to open folder: {}", st.error());
  return {};
}

}  // namespace corvalith::commands::logs
