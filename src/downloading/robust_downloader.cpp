#include "downloading/robust_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/fs.h"
#include "core/log.h"
#include "platform/writeback.h"

namespace corvalith::downloading {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::downloading::robust_downloader";
// A large file goes to the disk while it streams in, in steps of this size, so that the flush
// at its end does not wait for all of it.
constexpr uint64_t kWritebackStep = 4 * 1024 * 1024;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

uint64_t random_u64() {
  thread_local std::mt19937_64 gen(std::random_device{}());
  return gen();
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One attempt's state while the body streams in.
struct Attempt {
  const RobustDownloadConfig& config;
  const net::ExpectedHash& expected;
  const RobustProgress& progress;
  uint32_t number;
  std::filesystem::path temp;
  std::optional<uint64_t> size_limit;  // the published size: no more is taken

  int fd = -1;
  std::optional<net::Digest> digest;
  std::optional<uint64_t> declared;
  uint64_t written = 0;
  uint64_t written_back = 0;  // bytes handed to the disk ahead of the final flush
  uint64_t window_bytes = 0;
  Clock::time_point window_start;
  Clock::time_point last_data;
  std::optional<std::string> failure;  // set by a callback that stopped the transfer

  Attempt(const RobustDownloadConfig& c, const net::ExpectedHash& e, const RobustProgress& p, uint32_t n,
          std::filesystem::path t)
      : config(c), expected(e), progress(p), number(n), temp(std::move(t)) {}
  ~Attempt() { close_file(); }
  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool on_head(const net::HttpResponse& head) {
    if (head.status < 200 || head.status > 299) {
      failure = fmt::format("HTTP error: {}", net::status_text(head.status));
      return false;
    }
    declared = head.content_length();
    if (size_limit && declared && *declared > *size_limit) {
      failure = fmt::format("Size mismatch: expected {} bytes, the server announced {} bytes", *size_limit, *declared);
      return false;
    }
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = fmt::format("Failed to create temp file: {}", fs::os_error(errno));
      return false;
    }
    if (expected.kind != net::HashKind::None) digest.emplace(expected.kind);
    window_start = last_data = Clock::now();
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    if (size_limit && written + chunk.size() > *size_limit) {
      failure = fmt::format("Size mismatch: expected {} bytes, got more", *size_limit);
      return false;
    }
    if (!write_all(fd, chunk.data(), chunk.size())) {
      failure = fmt::format("Failed to write chunk: {}", fs::os_error(errno));
      return false;
    }
    if (digest) digest->update(chunk);
    written += chunk.size();
    if (written - written_back >= kWritebackStep) {
      platform::start_writeback(fd, written_back, written - written_back);
      written_back = written;
    }
    window_bytes += chunk.size();
    if (progress) progress(written, declared, number);
    auto now = Clock::now();
    last_data = now;
    auto elapsed = std::chrono::duration_cast<milliseconds>(now - window_start);
    if (elapsed < std::chrono::seconds(5)) return true;
    if (auto verdict = stall_verdict(elapsed, window_bytes, config)) {
      failure = std::move(verdict);
      return false;
    }
    window_start = now;
    window_bytes = 0;
    return true;
  }

  // The rate window is only judged when a chunk arrives; a body that stops arriving is caught
  // here instead, once nothing came for a whole stall window.
  bool on_tick() {
    if (fd < 0) return true;
    auto now = Clock::now();
    if (now - last_data < config.stall_window) return true;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - window_start).count();
    uint64_t rate = secs > 0 ? window_bytes / static_cast<uint64_t>(secs) : 0;
    failure = fmt::format("Connection stalled: {} bytes/sec (minimum: {})", rate, config.min_bytes_per_sec);
    return false;
  }
};

}  // namespace

RobustDownloadConfig large_file_config() {
  return {8, milliseconds(1000), milliseconds(60'000), milliseconds(60'000), milliseconds(1'800'000),
          milliseconds(60'000), 512};
}
RobustDownloadConfig small_file_config() {
  return {5, milliseconds(500), milliseconds(15'000), milliseconds(30'000), milliseconds(120'000),
          milliseconds(30'000), 1024};
}

RobustDownloader::RobustDownloader(RobustDownloadConfig config, std::unique_ptr<net::HttpClient> client,
                                   net::RetryClock clock)
    : config_(config), client_(std::move(client)), clock_(std::move(clock)) {}
RobustDownloader::RobustDownloader(RobustDownloader&&) noexcept = default;
RobustDownloader& RobustDownloader::operator=(RobustDownloader&&) noexcept = default;
RobustDownloader::~RobustDownloader() = default;

Result<RobustDownloader> robust_downloader_new(RobustDownloadConfig config, net::RetryClock clock) {
  net::HttpClientConfig http;
  http.timeout = config.total_timeout;
  http.connect_timeout = config.connect_timeout;
  http.pool_idle_timeout = milliseconds(90'000);
  http.max_idle_per_host = 10;
  http.http1_only = true;
  http.https_only = config.https_only;
  CV_ASSIGN(auto client, net::build_http_client(http));
  return RobustDownloader(config, std::move(client), std::move(clock));
}

Status RobustDownloader::download(std::string_view url, const std::filesystem::path& destination,
                                  const net::ExpectedHash& expected, const RobustProgress& progress,
                                  std::optional<uint64_t> size) const {
  const auto temp = replace_extension_for_temp(destination, "download.tmp");
  // Never resumed: whatever an earlier run left there is of unknown content.
  remove_quietly(temp);
  std::string last_error;
  for (uint32_t attempt = 0; attempt <= config_.max_retries; ++attempt) {
    if (attempt > 0) {
      auto delay = robust_retry_delay(config_, attempt, random_u64());
      log::info(kTarget, "Retry attempt {}/{} for {} after {}", attempt, config_.max_retries, url,
                net::compact_duration(delay));
      clock_.sleep(delay);
    }

    auto failed = [&](std::string message) {
      log::warn(kTarget, "Download attempt {}/{} failed for {}: {}", attempt + 1, config_.max_retries + 1, url,
                message);
      remove_quietly(temp);
      last_error = std::move(message);
    };

    std::error_code ec;
    std::filesystem::create_directories(temp.parent_path().empty() ? "." : temp.parent_path(), ec);
    if (ec) {
      failed(fmt::format("Failed to create directory: {}", fs::os_error(ec)));
      continue;
    }

    Attempt a{config_, expected, progress, attempt, temp};
    a.size_limit = size;
    net::StreamHandlers h;
    h.on_head = [&](const net::HttpResponse& head) { return a.on_head(head); };
    h.on_chunk = [&](std::string_view chunk) { return a.on_chunk(chunk); };
    h.on_tick = [&] { return a.on_tick(); };
    net::HttpRequest req;
    req.url = std::string(url);
    net::HttpReply reply = client_->stream(req, h);

    if (a.failure) {
      a.close_file();
      failed(*a.failure);
      continue;
    }
    if (!reply.ok()) {
      a.close_file();
      failed(reply.response.status == 0 ? describe_request_error(*reply.error) : describe_body_error(*reply.error));
      continue;
    }
    if (a.fd < 0) {  // a head that never came (cannot happen with a finished transfer)
      failed("Download interrupted: no response");
      continue;
    }
    if (::fsync(a.fd) != 0) {
      std::string msg = fmt::format("Failed to sync file: {}", fs::os_error(errno));
      a.close_file();
      failed(std::move(msg));
      continue;
    }
    a.close_file();

    if (a.digest) {
      if (auto st = net::check_digest(expected, a.digest->finish_hex()); !st) {
        log::warn(kTarget, "Hash verification failed for {}: {}", url, st.error());
        remove_quietly(temp);
        last_error = st.error();
        continue;
      }
    }
    std::filesystem::rename(temp, destination, ec);
    if (ec) {
      // Left for the next attempt to truncate.
      last_error = fmt::format("Failed to rename temp file: {}", fs::os_error(ec));
      continue;
    }
    return {};
  }
  return fail(std::move(last_error));
}

std::string describe_request_error(const net::HttpError& e) {
  switch (e.kind) {
    case net::HttpErrorKind::Timeout: return "Connection timed out - server may be slow or unreachable";
    case net::HttpErrorKind::Connect: return "Failed to connect - check your internet connection";
    case net::HttpErrorKind::Request: return "Request failed: " + e.text;
    default: return "Network error: " + e.text;
  }
}

std::string describe_body_error(const net::HttpError& e) {
  switch (e.kind) {
    case net::HttpErrorKind::Timeout: return "Download timed out - connection may be unstable";
    case net::HttpErrorKind::Decode: return "Failed to decode response - connection may have dropped";
    default: return "Download interrupted: " + e.text;
  }
}

std::chrono::milliseconds robust_retry_delay(const RobustDownloadConfig& config, uint32_t attempt,
                                             uint64_t random) {
  auto base = static_cast<uint64_t>(std::max<int64_t>(0, config.base_delay.count()));
  auto max = static_cast<uint64_t>(std::max<int64_t>(0, config.max_delay.count()));
  uint32_t power = std::min<uint32_t>(attempt, 10);
  uint64_t factor = uint64_t{1} << power;
  uint64_t d = (base != 0 && factor > UINT64_MAX / base) ? max : base * factor;
  if (d > max) d = max;
  uint64_t q = d / 4;
  if (q != 0) {
    uint64_t r = random % (2 * q);
    if (r > q) {
      uint64_t add = r - q;
      d = d > UINT64_MAX - add ? UINT64_MAX : d + add;
    }
  }
  return milliseconds(static_cast<int64_t>(std::min<uint64_t>(d, INT64_MAX)));
}

std::optional<std::string> stall_verdict(std::chrono::milliseconds elapsed, uint64_t window_bytes,
                                         const RobustDownloadConfig& config) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  if (secs <= 4) return std::nullopt;
  uint64_t rate = window_bytes / static_cast<uint64_t>(secs);
  if (rate < config.min_bytes_per_sec && elapsed >= config.stall_window)
    return fmt::format("Connection stalled: {} bytes/sec (minimum: {})", rate, config.min_bytes_per_sec);
  return std::nullopt;
}

std::filesystem::path replace_extension_for_temp(const std::filesystem::path& destination,
                                                 std::string_view extension) {
  std::string name = destination.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) name += "." + std::string(extension);
  else name = name.substr(0, dot + 1) + std::string(extension);
  return destination.parent_path() / name;
}

}  // namespace corvalith::downloading
