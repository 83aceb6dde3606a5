#include "commands/logs/game_logs.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <mutex>

#include "commands/launcher/game_output.h"
#include "commands/profiles/profiles.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "core/utf8.h"
#include "lib/app.h"
#include "platform/platform.h"

namespace corvalith::commands::logs {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::logs";
constexpr size_t kTailByteLimit = 500'000;

std::mutex g_offsets_mu;  // guards g_offsets; held for a whole get_game_log call
std::map<std::string, uint64_t> g_offsets;

stdfs::path shared_logs() { return platform::game_data_dir() / "logs"; }

std::optional<stdfs::path> profile_logs(const std::string& profile_id) {
  auto dir = profiles::profile_game_dir(profile_id);
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

stdfs::file_time_type mtime_or_epoch(const stdfs::path& p) {
  std::error_code ec;
  auto t = stdfs::last_write_time(p, ec);
  if (ec) return std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point{});
  return t;
}

bool path_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec);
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

Json get_game_log(const std::optional<std::string>& profile_id, uint64_t position) {
  stdfs::path folder = shared_logs();
  if (profile_id) {
    auto own = profile_logs(*profile_id);
    const bool own_latest = own && path_exists(*own / "latest.log");
    const bool shared_latest = path_exists(folder / "latest.log");
    if (own_latest && (!shared_latest || mtime_or_epoch(folder / "latest.log") <= mtime_or_epoch(*own / "latest.log"))) {
      folder = *own;
    }
  }

  std::vector<stdfs::path> candidates;
  if (path_exists(folder / "latest.log")) candidates.push_back(folder / "latest.log");
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (name != "latest.log" && name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
        candidates.push_back(it->path());
      }
    }
  }

  std::lock_guard lock(g_offsets_mu);
  std::vector<std::string> lines;
  uint64_t reached = 0, total_size = 0;
  bool shrunk = false;
  for (const auto& path : candidates) {
    const std::string key = path.string();
    const uint64_t stored = g_offsets.count(key) ? g_offsets[key] : 0;
    std::error_code e;
    const uint64_t size = stdfs::file_size(path, e);
    if (e) {
      log::warn(kTarget, "[GameLog] metadata failed for {}: {}", fs::display(path), fs::os_error(e));
      continue;
    }
    total_size += size;
    uint64_t start = stored;
    if (stored > size) {
      shrunk = true;
      start = 0;
    }
    if (start >= size) {
      reached = std::max(reached, stored);
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    in.seekg(static_cast<std::streamoff>(start));
    if (!in) continue;
    std::string bytes(size - start, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<uint64_t>(in.gcount()) != bytes.size()) {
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
  std::vector<stdfs::path> looked_at{folder, shared_logs()};
  if (profile_id)
    if (auto own = profile_logs(*profile_id)) looked_at.push_back(*own);
  if (auto out = launcher::game_output_in_place_of_latest_log(looked_at)) {
    const std::string key = fmt::format("<game output {}>", out->run);
    const uint64_t start = std::max(g_offsets.count(key) ? g_offsets[key] : 0, out->begin);
    total_size += out->end;
    if (start < out->end) {
      for (auto& l : split_lines(utf8::mend(std::string_view(out->bytes).substr(start - out->begin)))) lines.push_back(std::move(l));
    }
    g_offsets[key] = out->end;
    reached = std::max(reached, out->end);
  }

  bool truncated = shrunk;
  if (lines.size() > 1000) {
    lines.erase(lines.begin(), lines.end() - 500);
    truncated = position != 0 ? true : shrunk;
  }
  Json out;
  out["lines"] = lines;
  out["position"] = reached;
  out["truncated"] = truncated;
  out["fileSize"] = total_size;
  return out;
}

Result<Json> get_log_tail(std::optional<uint64_t> wanted, const stdfs::path& file) {
  const uint64_t n = std::min<uint64_t>(wanted.value_or(500), 2000);
  Json out;
  if (!path_exists(file)) {
    out["content"] = "";
    out["lines"] = 0;
    out["truncated"] = false;
    return out;
  }
  auto text = fs::read_file(file);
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
  out["content"] = content;
  out["lines"] = keep;
  out["truncated"] = truncated;
  return out;
}

Result<Json> get_log_tail(std::optional<uint64_t> lines) {
  return get_log_tail(lines, lib::log_directory() / "corvalith.log");
}

Status open_folder(const std::string& path) {
  if (auto checked = outside_path(path); !checked) return fail("Failed to open folder: {}", checked.error());
  std::error_code ec;
  const auto status = stdfs::status(path, ec);
  if (stdfs::exists(status)) {
    if (!stdfs::is_directory(status)) return fail("Failed to open folder: {} is not a folder", path);
  } else if (auto st = fs::create_dirs(path); !st) {
    return fail("Failed to create directory: {}", st.error());
  }
  if (auto st = platform::open_folder(path); !st) return fail("Failed to open folder: {}", st.error());
  return {};
}

Status open_game_logs_folder(const std::optional<std::string>& profile_id) {
  stdfs::path folder = shared_logs();
  if (profile_id && !profile_id->empty()) {
    if (auto own = profile_logs(*profile_id); own && path_exists(*own)) folder = *own;
  }
  (void)fs::create_dirs(folder);
  if (auto st = platform::open_folder(folder); !st) return fail("Failed to open folder: {}", st.error());
  return {};
}

}  // namespace corvalith::commands::logs
