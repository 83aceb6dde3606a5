#include "downloading/download_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <random>
#include <string_view>
#include <unordered_set>

#include "core/ascii.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/spread.h"
#include "downloading/batch_transfer.h"
#include "net/checksum.h"

namespace corvalith::downloading {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::downloading::download_manager";
namespace stdfs = std::filesystem;

// Paths are the same file when their components are: "a//b" is "a/b".
std::string collapse_separators(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p)
    if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
  return out;
}

}  // namespace

DownloadManager::DownloadManager(DownloadManagerConfig config, net::RetryClock clock)
    : config_(config), clock_(std::move(clock)) {
  if (config_.concurrency == 0) config_.concurrency = 1;
  client_config_.timeout = config_.total_timeout;
  client_config_.connect_timeout = config_.connect_timeout;
  client_config_.pool_idle_timeout = std::chrono::milliseconds(60'000);
  client_config_.max_idle_per_host = config_.max_idle_per_host;
  client_config_.http1_only = true;
}

Result<DownloadManager> download_manager_new(DownloadManagerConfig config, net::RetryClock clock) {
  // Same failure point as the factory: the handles curl must give us.
  CV_TRY(net::build_http_client({}));
  return DownloadManager(config, std::move(clock));
}

Result<std::string> download_manager_sha1_file(const std::filesystem::path& path, std::error_code* ec) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (ec) *ec = std::error_code(e, std::generic_category());
    return fail(fs::os_error(e));
  }
  net::Digest d(net::HashKind::Sha1);
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      if (ec) *ec = std::error_code(e, std::generic_category());
      return fail(fs::os_error(e));
    }
    if (n == 0) break;
    d.update(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (ec) ec->clear();
  return d.finish_hex();
}

namespace {

// Whether a file of this size (none: missing or not a regular file) is the item.
bool valid_with_size(const DownloadManager& manager, const DownloadItem& item, std::optional<uint64_t> size) {
  if (!size) return false;
  if (item.expected_size) {
    if (*size != *item.expected_size) return false;
    if (manager.config().trust_size_match) return true;
  }
  if (!item.expected_sha1) return item.expected_size.has_value();
  auto digest = download_manager_sha1_file(item.path);
  if (!digest) return false;
  return ascii::to_lower(*digest) == ascii::to_lower(*item.expected_sha1);
}

// The items' common folder, opened once: a repeated download checks thousands of files, and
// walking every full path costs more than the checks themselves; opening each of their few
// hundred folders costs as much again.
class FolderHandle {
 public:
  explicit FolderHandle(const std::vector<DownloadItem>& items) : items_(items) {
    if (items.empty()) return;
    std::string_view common = items.front().path;
    for (const auto& item : items) {
      const std::string& p = item.path;
      const auto differs = std::mismatch(common.begin(), common.end(), p.begin(), p.end()).first;
      common = common.substr(0, static_cast<size_t>(differs - common.begin()));
    }
    const size_t slash = common.rfind('/');
    if (slash == std::string_view::npos) return;
    const int fd =
        ::open(std::string(common.substr(0, slash == 0 ? 1 : slash)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the full paths then say why each file is missing
    dir_ = fd;
    skip_ = slash + 1;
  }
  ~FolderHandle() {
    if (dir_ != AT_FDCWD) ::close(dir_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The size of item i's file when it is a regular file (links followed).
  std::optional<uint64_t> regular_size(size_t i) const {
    struct stat st {};
    if (::fstatat(dir_, items_[i].path.c_str() + skip_, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  const std::vector<DownloadItem>& items_;
  int dir_ = AT_FDCWD;
  size_t skip_ = 0;  // where the paths below the folder start
};

}  // namespace

bool download_item_is_valid(const DownloadManager& manager, const DownloadItem& item) {
  std::error_code ec;
  auto size = std::filesystem::file_size(item.path, ec);
  return valid_with_size(manager, item, ec ? std::nullopt : std::optional<uint64_t>(size));
}

std::chrono::milliseconds manager_retry_delay(uint32_t attempt, uint64_t random) {
  uint32_t power = std::min<uint32_t>(attempt == 0 ? 0 : attempt - 1, 6);
  uint64_t base = 500ull << power;
  uint64_t jitter = random % (base / 4 + 1);
  return std::chrono::milliseconds(static_cast<int64_t>(base + jitter));
}

DownloadBatchResult DownloadManager::download_all(std::vector<DownloadItem> items,
                                                  const BatchProgressFn& progress) const {
  DownloadBatchResult result;
  result.total = static_cast<uint32_t>(items.size());
  if (items.empty()) return result;

  BatchCounters counters;
  counters.total = result.total;

  // The first item of each destination stays; the list is compacted in place, so no path is
  // copied and the order holds.
  std::vector<char> keep(items.size(), 0);
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size());
    std::deque<std::string> collapsed;  // keys of the rare paths with doubled separators
    for (size_t i = 0; i < items.size(); ++i) {
      std::string_view key = items[i].path;
      if (key.find("//") != std::string_view::npos) key = collapsed.emplace_back(collapse_separators(key));
      keep[i] = seen.insert(key).second;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  const uint32_t duplicates = static_cast<uint32_t>(items.size() - kept);
  items.resize(kept);
  if (duplicates != 0) log::debug(kTarget, "Deduplicated {} items sharing the same file path", duplicates);

  for (const auto& item : items)
    if (item.expected_size) counters.total_bytes += *item.expected_size;

  // A repeated download finds most files in place: the checks are spread over a few threads.
  std::vector<char> valid(items.size(), 0);
  {
    const FolderHandle folders(items);
    spread::for_each_index(items.size(),
                           [&](size_t i) { valid[i] = valid_with_size(*this, items[i], folders.regular_size(i)); });
  }
  size_t todo = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (valid[i]) {
      ++counters.completed;
      ++counters.skipped;
      if (items[i].expected_size) counters.bytes_downloaded += *items[i].expected_size;
      continue;
    }
    if (todo != i) items[todo] = std::move(items[i]);
    ++todo;
  }
  items.resize(todo);
  counters.completed += duplicates;
  counters.skipped += duplicates;
  if (counters.skipped != 0 && progress)
    progress(counters.snapshot(fmt::format("Skipped {} already downloaded", counters.skipped), 0));

  BatchTransfer batch(*this, counters, progress);
  batch.run(std::move(items));

  if (progress) progress(counters.snapshot("Complete", 0));
  result.skipped = counters.skipped;
  result.failed = std::move(counters.failed);
  result.succeeded = counters.succeeded;
  result.write_failure = std::move(counters.write_failure);
  return result;
}

Result<uint64_t> download_file_resumable(const DownloadManager& manager, const DownloadItem& item) {
  BatchCounters counters;
  counters.total = 1;
  BatchTransfer batch(manager, counters, {});
  std::vector<DownloadItem> one{item};
  batch.run(std::move(one));
  if (!counters.failed.empty()) return fail(std::move(counters.failed.front().error));
  return counters.bytes_downloaded;
}

}  // namespace corvalith::downloading
