/*
 * Downloads one URL into a file, either on the calling task or through the task pool, trying again
 * when the kind of failure may pass. Both ways share the same two steps: one attempt streams the
 * body into a temporary file, flushes it, checks its digest and renames it into place, and after a
 * failure a second step decides whether another attempt follows and how long to wait. While a body
 * streams, a small state object serves the HTTP client's callbacks and keeps the first precise
 * reason for stopping. The free functions at the end hold the rules for retries, delays, stalls
 * and the temporary name, and depend only on their arguments.
 */
#include "downloading/robust_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"
#include "core/log.h"
#include "core/random.h"
#include "core/runtime.h"
#include "net/http_presets.h"
#include "platform/writeback.h"

namespace corvalith::downloading {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::downloading::robust_downloader";
// A file goes to the disk while it streams in, in steps of this size, so that the flush at its
// end waits for little more than the last step (with 4 MiB steps a 5 MB mod file still waited
// some 10 ms for nearly all of itself).
constexpr uint64_t kWritebackStep = 1024 * 1024;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using fs::remove_quietly;

// One attempt's state while the body streams in.
struct Attempt {
  // These references point into the downloader and its job, so an Attempt must not outlive the
  // call that made it.
  const RobustDownloadConfig& config;
  const net::ExpectedHash& expected;
  const RobustProgress& progress;
  uint32_t number;
  std::filesystem::path temp;

  int fd = -1;
  // Empty when no hash is expected; the digest check before the rename is then skipped.
  std::optional<net::Digest> digest;
  // The length the server announced, passed on to the progress callback as the total; empty when
  // it sent none.
  std::optional<uint64_t> declared;
  std::optional<uint64_t> size_limit;  // the published size: no more is taken
  uint64_t written = 0;
  uint64_t written_back = 0;  // bytes handed to the disk ahead of the final flush
  // The rate window starts with the request, so that an answer that never comes, or comes a
  // byte at a time, is judged like a body that stops.
  uint64_t window_bytes = 0;
  Clock::time_point window_start = Clock::now();
  std::optional<Failure> failure;  // set by a callback that stopped the transfer

  Attempt(const RobustDownloadConfig& c, const net::ExpectedHash& e, const RobustProgress& p, uint32_t n,
          std::filesystem::path t)
      : config(c), expected(e), progress(p), number(n), temp(std::move(t)) {}
  // Covers every early return; close_file resets fd to -1, so closing by hand first and again here
  // closes the descriptor once.
  ~Attempt() { close_file(); }
  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The false returned here is passed on by the callbacks to end the transfer, and `failure` tells
  // attempt() why it ended.
  bool stop(std::string message, FailureKind kind, long status = 0) {
    failure = Failure{std::move(message), kind, status};
    return false;
  }
  bool stop_on_disk(int error, fmt::format_string<std::string> text) {
    failure = disk_failure(error, text, fs::os_error(error));
    return false;
  }

  // Status and announced length are checked before the file is created, so an error page or an
  // oversized body leaves nothing on disk.
  bool on_head(const net::HttpResponse& head) {
    if (head.status < 200 || head.status > 299)
      return stop(fmt::format("HTTP error: {}", net::status_text(head.status)), FailureKind::HttpStatus, head.status);
    declared = head.content_length();
    // Without an announced length this check is passed over, and on_chunk enforces the limit as
    // the bytes arrive.
    if (size_limit && declared && *declared > *size_limit)
      return stop(
          fmt::format("Size mismatch: expected {} bytes, the server announced {} bytes", *size_limit, *declared),
          FailureKind::SizeMismatch);
    fd = fs::create_fresh_file(temp);
    if (fd < 0) return stop_on_disk(errno, "Failed to create temp file: {}");
    if (expected.kind != net::HashKind::None) digest.emplace(expected.kind);
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    // Checked before the write, so the file never grows past the limit: with a limit of 100 and 90
    // written, a chunk of 11 stops the attempt with 90 bytes on disk.
    if (size_limit && written + chunk.size() > *size_limit)
      return stop(fmt::format("Size mismatch: expected {} bytes, got more", *size_limit), FailureKind::SizeMismatch);
    if (!fs::write_all(fd, chunk)) return stop_on_disk(errno, "Failed to write chunk: {}");
    if (digest) digest->update(chunk);
    written += chunk.size();
    // The range begins where the last one ended, so no byte is handed over twice; what remains
    // below one step is left to the fsync in attempt().
    if (written - written_back >= kWritebackStep) {
      platform::start_writeback(fd, written_back, written - written_back);
      written_back = written;
    }
    // Counted before the judgement below, so that a chunk arriving at the end of a window still
    // helps that window pass.
    window_bytes += chunk.size();
    if (progress) progress(written, declared, number);
    return judge_window();
  }

  // Called about once a second by the transfer, data or not.
  bool on_tick() { return judge_window(); }

  // A whole stall window under the minimum rate fails the attempt; a window that passed
  // starts the next one.
  bool judge_window() {
    auto now = Clock::now();
    auto elapsed = std::chrono::duration_cast<milliseconds>(now - window_start);
    // stall_verdict also answers "none" for a window that is too young. Without this return, that
    // answer would be taken for a pass, the window would restart at every call, and no stall would
    // ever be found.
    if (elapsed < config.stall_window) return true;
    if (auto verdict = stall_verdict(elapsed, window_bytes, config))
      return stop(std::move(*verdict), FailureKind::Stalled);
    window_start = now;
    window_bytes = 0;
    return true;
  }
};

}  // namespace

// A connection that cannot be made fails in 15 s, not a minute: the attempts left for a host
// that answers are what the waits are for.
RobustDownloadConfig large_file_config() {
  // The values follow the field order of RobustDownloadConfig, so moving a field there changes
  // their meaning here. Eight retries make nine attempts, with waits before jitter of 2, 4, 8, 16,
  // 32, 60, 60 and 60 s.
  return {
      8,  milliseconds(1000), milliseconds(60'000), milliseconds(15'000), milliseconds(1'800'000), milliseconds(60'000),
      512};
}
RobustDownloadConfig small_file_config() {
  // Six attempts at most, with waits before jitter of 1, 2, 4, 8 and 15 s; the fifth would be 16 s
  // but for the cap.
  return {
      5,   milliseconds(500), milliseconds(15'000), milliseconds(30'000), milliseconds(120'000), milliseconds(30'000),
      1024};
}

RobustDownloader::RobustDownloader(RobustDownloadConfig config, std::shared_ptr<const net::HttpClient> client,
                                   net::RetryClock clock)
    : config_(config), client_(std::move(client)), clock_(std::move(clock)) {}
RobustDownloader::RobustDownloader(RobustDownloader&&) noexcept = default;
RobustDownloader& RobustDownloader::operator=(RobustDownloader&&) noexcept = default;
RobustDownloader::~RobustDownloader() = default;

// Starts from the download preset and overrides only the two time limits and the https rule. The
// stall limits are not the client's concern; Attempt applies them.
net::HttpClientConfig robust_download_client_config(const RobustDownloadConfig& config) {
  net::HttpClientConfig http = net::client_preset(net::ClientPreset::Download);
  http.timeout = config.total_timeout;
  http.connect_timeout = config.connect_timeout;
  http.https_only = config.https_only;
  return http;
}

Result<RobustDownloader> robust_downloader_new(RobustDownloadConfig config, net::RetryClock clock) {
  CV_ASSIGN(auto client, net::build_http_client(robust_download_client_config(config)));
  return RobustDownloader(config, std::move(client), std::move(clock));
}

std::optional<Failure> RobustDownloader::attempt(uint32_t n, const Job& job, const std::filesystem::path& temp) const {
  std::error_code ec;
  // A bare file name has an empty parent path, which cannot be created, so the current folder
  // stands in. A folder that already exists is no error, so repeating this on each attempt does no
  // harm.
  std::filesystem::create_directories(temp.parent_path().empty() ? "." : temp.parent_path(), ec);
  if (ec) return disk_failure(ec.value(), "Failed to create directory: {}", fs::os_error(ec));

  // Made right before the request because its construction starts the rate window; the handlers
  // below capture it by reference and are used only while stream() runs.
  Attempt a{config_, job.expected, job.progress, n, temp};
  a.size_limit = job.size;
  net::StreamHandlers h;
  h.on_head = [&](const net::HttpResponse& head) { return a.on_head(head); };
  h.on_chunk = [&](std::string_view chunk) { return a.on_chunk(chunk); };
  h.on_tick = [&] { return a.on_tick(); };
  net::HttpRequest req;
  req.url = job.url;
  net::HttpReply reply = client_->stream(req, h);

  // Looked at before the reply: when a callback stopped the transfer, its failure names the real
  // reason, such as a full disk or a stall.
  if (a.failure) {
    a.close_file();
    return std::move(a.failure);
  }
  if (!reply.ok()) {
    a.close_file();
    // Status 0 means that no answer arrived, so the text speaks of the connection; with a status,
    // the body broke off on the way.
    const bool no_answer = reply.response.status == 0;
    return Failure{no_answer ? describe_request_error(*reply.error) : describe_body_error(*reply.error),
                   kind_of(*reply.error)};
  }
  // The file is created in on_head, so a reply without an error but with no open file means that
  // no head was ever accepted.
  if (a.fd < 0) return Failure{"Download interrupted: no response", FailureKind::Network};
  // Flushed before the rename, so that the final name does not come to stand for data that a power
  // cut could still lose.
  if (::fsync(a.fd) != 0) {
    // Saved at once, since later calls, the close included, may overwrite errno.
    const int e = errno;
    Failure synced = disk_failure(e, "Failed to sync file: {}", fs::os_error(e));
    a.close_file();
    return synced;
  }
  a.close_file();

  if (a.digest) {
    if (auto st = net::check_digest(job.expected, a.digest->finish_hex()); !st) {
      log::warn(kTarget, "Hash verification failed for {}: {}", job.url, st.error());
      return Failure{st.error(), FailureKind::DigestMismatch};
    }
  }
  // The temporary file lies in the destination's own folder, so this is a rename rather than a
  // copy, and it replaces an older file in one step.
  std::filesystem::rename(temp, job.destination, ec);
  if (ec) return disk_failure(ec.value(), "Failed to rename temp file: {}", fs::os_error(ec));
  return std::nullopt;
}

std::optional<RetryNotice> RobustDownloader::next_retry(uint32_t n, const Job& job, const Failure& failure) const {
  if (is_retryable(failure))
    log::warn(kTarget, "Download attempt {}/{} failed for {}: {}", n + 1, config_.max_retries + 1, job.url,
              failure.message);
  else
    log::warn(kTarget, "Download failed for {}: {} (not retried)", job.url, failure.message);
  // Judged by the latest failure alone: a 503 followed by a 404 ends the download, whatever
  // retries the 503 had left.
  const uint32_t retries = retries_for(failure, config_);
  // With 5 retries, failures of attempts 0 to 4 lead to another attempt and that of attempt 5 ends
  // it; with 0 retries the first failure ends it.
  if (n >= retries) return std::nullopt;
  RetryNotice notice;
  // The two counts differ in base: after the first failure with 5 retries, the notice says attempt
  // 1 of 6 attempts in all, while the log line below says retry 1/5.
  notice.attempt = n + 1;
  notice.attempts = retries + 1;
  notice.last_error = failure.message;
  notice.last_cause = cause_of(failure);
  notice.delay = robust_retry_delay(config_, n + 1, random::jitter_engine()());
  log::info(kTarget, "Retry attempt {}/{} for {} after {}", notice.attempt, retries, job.url,
            net::compact_duration(notice.delay));
  return notice;
}

DownloadStatus RobustDownloader::download(std::string_view url, const std::filesystem::path& destination,
                                          const net::ExpectedHash& expected, const RobustProgress& progress,
                                          const RetryListener& on_retry, std::optional<uint64_t> size) const {
  const Job job{std::string(url), destination, expected, progress, on_retry, size};
  const auto temp = replace_extension_for_temp(destination, "download.tmp");
  // Never resumed: whatever an earlier run left there is of unknown content.
  remove_quietly(temp);
  // The loop has no bound of its own; it ends on success or when next_retry gives no notice.
  for (uint32_t n = 0;; ++n) {
    auto failure = attempt(n, job, temp);
    if (!failure) return {};
    // Removed before the wait, so that no partial file lies about during it or after the last
    // failure.
    remove_quietly(temp);
    auto retry = next_retry(n, job, *failure);
    if (!retry) return std::move(*failure);
    if (on_retry) on_retry(*retry);
    clock_.sleep(retry->delay);
  }
}

namespace {

// The state of one download_async: alive from the first attempt until `done` has run.
struct AsyncRun {
  // Keeps the downloader alive through the waits, when no thread is inside it and the caller may
  // have let go of it.
  std::shared_ptr<const RobustDownloader> downloader;
  RobustDownloader::Job job;
  RobustDownloader::Done done;
  std::filesystem::path temp;
};

}  // namespace

void RobustDownloader::download_async(std::shared_ptr<const RobustDownloader> self, Job job, Done done) {
  auto run = std::make_shared<AsyncRun>();
  // Must come before the job is moved below, which would leave the destination unusable.
  run->temp = replace_extension_for_temp(job.destination, "download.tmp");
  run->downloader = std::move(self);
  run->job = std::move(job);
  run->done = std::move(done);
  // Each attempt holds a pool thread while its bytes move; the wait before the next is a timer.
  auto step = std::make_shared<std::function<void(uint32_t)>>();
  *step = [run, weak = std::weak_ptr<std::function<void(uint32_t)>>(step)](uint32_t n) {
    const RobustDownloader& d = *run->downloader;
    // A leftover of an earlier run is cleared once, on the pool thread; later attempts find the
    // file already removed after the failure.
    if (n == 0) remove_quietly(run->temp);
    auto failure = d.attempt(n, run->job, run->temp);
    if (!failure) return run->done(std::nullopt);
    remove_quietly(run->temp);
    auto retry = d.next_retry(n, run->job, *failure);
    if (!retry) return run->done(std::move(failure));
    if (run->job.on_retry) run->job.on_retry(*retry);
    // The lock succeeds because whoever runs the step, the spawned task or a timer, holds it
    // strongly. A strong capture of the step in itself would be a cycle that never frees the run.
    auto next = weak.lock();
    // Returns without waiting, which gives the pool thread back; the timer now holds the step, and
    // through it the run. When no timer is set, the last holder lets go and everything is freed.
    d.clock_.after(retry->delay, [next, n] { (*next)(n + 1); });
  };
  // The timers hold the step; the step holds itself only through them.
  runtime::spawn([step] { (*step)(0); });
}

// Used when no status arrived. A time-out here hints at a slow server, while describe_body_error
// words the same kind as an unstable connection.
std::string describe_request_error(const net::HttpError& e) {
  switch (e.kind) {
    case net::HttpErrorKind::Timeout:
      return "Connection timed out - server may be slow or unreachable";
    case net::HttpErrorKind::Connect:
      return "Failed to connect - check your internet connection";
    case net::HttpErrorKind::Request:
      return "Request failed: " + e.text;
    default:
      return "Network error: " + e.text;
  }
}

std::string describe_body_error(const net::HttpError& e) {
  switch (e.kind) {
    case net::HttpErrorKind::Timeout:
      return "Download timed out - connection may be unstable";
    case net::HttpErrorKind::Decode:
      return "Failed to decode response - connection may have dropped";
    default:
      return "Download interrupted: " + e.text;
  }
}

std::chrono::milliseconds robust_retry_delay(const RobustDownloadConfig& config, uint32_t attempt, uint64_t random) {
  // Negative durations count as zero, since a cast to unsigned would turn them into huge ones.
  auto base = static_cast<uint64_t>(std::max<int64_t>(0, config.base_delay.count()));
  auto max = static_cast<uint64_t>(std::max<int64_t>(0, config.max_delay.count()));
  uint32_t power = std::min<uint32_t>(attempt, 10);
  uint64_t factor = uint64_t{1} << power;
  // The division tests for overflow before the product is formed, and a zero base is ruled out
  // first because it would be the divisor.
  uint64_t d = (base != 0 && factor > UINT64_MAX / base) ? max : base * factor;
  if (d > max) d = max;
  // Below 4 ms the quarter is zero; jitter is then skipped, which also avoids a remainder by zero.
  uint64_t q = d / 4;
  if (q != 0) {
    // For d = 1000 ms, q is 250 and r runs from 0 to 499: up to 250 adds nothing, 499 adds 249.
    // The jitter comes after the cap, so a wait may pass max_delay, as 15000 ms becoming up to
    // 18749.
    uint64_t r = random % (2 * q);
    if (r > q) {
      uint64_t add = r - q;
      d = d > UINT64_MAX - add ? UINT64_MAX : d + add;
    }
  }
  return milliseconds(static_cast<int64_t>(std::min<uint64_t>(d, INT64_MAX)));
}

bool is_retryable(const Failure& failure) {
  // The status is read only for HttpStatus. There is no default label, so a compiler that warns
  // about unhandled enumerators points here when a kind is added.
  switch (failure.kind) {
    case FailureKind::HttpStatus: {
      const long s = failure.status;
      return s == 408 || s == 425 || s == 429 || s >= 500;
    }
    case FailureKind::Unreachable:
    case FailureKind::Timeout:
    case FailureKind::Stalled:
    case FailureKind::Network:
    case FailureKind::Request:
    case FailureKind::ProxyRefused:
    case FailureKind::Decode:
      return true;
    case FailureKind::SizeMismatch:
    case FailureKind::DigestMismatch:
    case FailureKind::Missing:
    case FailureKind::Unverified:
    case FailureKind::Disk:
      return false;
  }
  // Reached only by a value outside the listed kinds, which is then not retried.
  return false;
}

uint32_t retries_for(const Failure& failure, const RobustDownloadConfig& config) {
  return is_retryable(failure) ? config.max_retries : 0;
}

std::optional<std::string> stall_verdict(std::chrono::milliseconds elapsed, uint64_t window_bytes,
                                         const RobustDownloadConfig& config) {
  if (elapsed < config.stall_window) return std::nullopt;
  // The floor of one second keeps the division below valid for stall windows shorter than a
  // second.
  auto secs = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  // Integer division rounds down: with a minimum of 1024, 30719 bytes in 30 s give 1023 and count
  // as stalled, while 30720 give 1024 and pass.
  uint64_t rate = window_bytes / static_cast<uint64_t>(secs);
  if (rate >= config.min_bytes_per_sec) return std::nullopt;
  return fmt::format("Connection stalled: {} bytes/sec (minimum: {})", rate, config.min_bytes_per_sec);
}

std::filesystem::path replace_extension_for_temp(const std::filesystem::path& destination, std::string_view extension) {
  std::string name = destination.filename().string();
  auto dot = name.rfind('.');
  // "lib-1.2.jar" becomes "lib-1.2.download.tmp", as only the last dot counts; "data" and ".data"
  // have no extension to replace and become "data.download.tmp" and ".data.download.tmp". The
  // extension is passed without its leading dot.
  if (dot == std::string::npos || dot == 0)
    name += "." + std::string(extension);
  else
    name = name.substr(0, dot + 1) + std::string(extension);
  return destination.parent_path() / name;
}

}  // namespace corvalith::downloading
