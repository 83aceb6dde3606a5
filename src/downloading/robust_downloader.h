// The robust downloader: one file over HTTP into its final place, or one error text.
// Each attempt streams into "<stem>.download.tmp" beside the destination (never resumed),
// hashes while streaming, watches for stalls, and renames into place only after the digest
// matched. A failed attempt carries its kind (failure_kind.h); retries_for is the one rule of
// how often each kind is tried again, after exponential, jittered waits.
//
// A RobustDownloader is made by one call site just before downloading and dropped after; it
// holds its HTTP client, which a caller may share between downloaders so that its connections
// and TLS sessions serve the next download too. download() blocks the calling task for the transfers and sleeps its
// waits inside a runtime::WaitScope; download_async() holds a pool thread only while bytes
// move and waits on timers. Distinct downloaders share nothing and may run at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "downloading/failure_kind.h"
#include "net/checksum.h"
#include "net/http.h"

namespace corvalith::downloading {

struct RobustDownloadConfig {
  uint32_t max_retries = 5;  // attempts 0..max_retries
  std::chrono::milliseconds base_delay{500};
  std::chrono::milliseconds max_delay{15'000};
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{120'000};  // one whole request, body included
  std::chrono::milliseconds stall_window{30'000};
  uint64_t min_bytes_per_sec = 1024;
  bool https_only = false;  // refuse plain http, redirects included
};

// Whether a failure may pass on another attempt: a 408, 425, 429 or 5xx answer, no connection
// (refused, no route, name unknown, TLS, the connect limit: a Wi-Fi that drops out comes back),
// a stall, a time-out, a transfer that broke off. Not: any other answer (404 included), a size
// or digest mismatch, a local file error.
bool is_retryable(const Failure& failure);
// Retries after the first attempt that a failure allows: `max_retries` when it is retryable,
// else none.
uint32_t retries_for(const Failure& failure, const RobustDownloadConfig& config);

// Told before each retry, when its wait starts.
struct RetryNotice {
  uint32_t attempt = 0;   // the attempt to come, 1 for the first retry
  uint32_t attempts = 0;  // attempts in all that the last failure's kind allows
  std::string last_error;
  FailureCause last_cause = FailureCause::ConnectionLost;
  std::chrono::milliseconds delay{0};
};
using RetryListener = std::function<void(const RetryNotice&)>;

RobustDownloadConfig large_file_config();  // runtimes, client JARs, repairs
RobustDownloadConfig small_file_config();  // asset index, mods, Fabric API

// Called after every written chunk: bytes written in this attempt, the declared length when
// the server sent one, and the attempt number (0 first). Runs on the downloading thread.
using RobustProgress = std::function<void(uint64_t written, std::optional<uint64_t> total, uint32_t attempt)>;

class RobustDownloader {
 public:
  RobustDownloader(RobustDownloadConfig config, std::shared_ptr<const net::HttpClient> client, net::RetryClock clock);
  RobustDownloader(RobustDownloader&&) noexcept;
  RobustDownloader& operator=(RobustDownloader&&) noexcept;
  ~RobustDownloader();

  // Success, or the last attempt's failure (its message unchanged). The destination folder need not exist. With a
  // published `size`, an attempt stops as soon as the body would pass it ("Size mismatch: ...").
  DownloadStatus download(std::string_view url, const std::filesystem::path& destination,
                          const net::ExpectedHash& expected, const RobustProgress& progress = {},
                          const RetryListener& on_retry = {}, std::optional<uint64_t> size = std::nullopt) const;

  struct Job {
    std::string url;
    std::filesystem::path destination;
    net::ExpectedHash expected;
    RobustProgress progress;
    RetryListener on_retry;
    std::optional<uint64_t> size;  // the published size, when there is one
  };
  // The outcome: no failure on success, else the last attempt's failure.
  using Done = std::function<void(std::optional<Failure>)>;
  // The same download without waiting in place: each attempt runs on the task pool and the
  // waits between them are timers of the RetryClock. `done` runs once, on a pool thread.
  static void download_async(std::shared_ptr<const RobustDownloader> self, Job job, Done done);

  const RobustDownloadConfig& config() const { return config_; }

 private:
  // One attempt (0 first) into `temp`, renamed onto `destination` on success.
  std::optional<Failure> attempt(uint32_t n, const Job& job, const std::filesystem::path& temp) const;
  // After attempt `n` failed: the notice of the retry to come, or none when it was the last.
  std::optional<RetryNotice> next_retry(uint32_t n, const Job& job, const Failure& failure) const;

  RobustDownloadConfig config_;
  std::shared_ptr<const net::HttpClient> client_;
  net::RetryClock clock_;
};

// The client preset of a downloader with this configuration.
net::HttpClientConfig robust_download_client_config(const RobustDownloadConfig& config);

// Builds the downloader and its client, or "Failed to create HTTP client: {}".
Result<RobustDownloader> robust_downloader_new(RobustDownloadConfig config, net::RetryClock clock = {});

// User texts for a failed request / a failed body read.
std::string describe_request_error(const net::HttpError& e);
std::string describe_body_error(const net::HttpError& e);

// Delay before attempt n (n >= 1): base × 2^min(n,10) capped at max_delay, plus the jitter
// drawn from `random` (half the draws add nothing, the others up to a quarter).
std::chrono::milliseconds robust_retry_delay(const RobustDownloadConfig& config, uint32_t attempt, uint64_t random);

// The rate check of a window, `elapsed` since it started with `window_bytes` in it: the
// failure text when the window counts as stalled. A window is judged once it is as old as the
// stall window; the rate divides by whole seconds (at least one).
std::optional<std::string> stall_verdict(std::chrono::milliseconds elapsed, uint64_t window_bytes,
                                         const RobustDownloadConfig& config);

// The destination with its extension replaced by `extension` ("download.tmp", "download"):
// the text after the last dot of the file name (a leading dot does not count) is replaced,
// else "." + extension is appended.
std::filesystem::path replace_extension_for_temp(const std::filesystem::path& destination, std::string_view extension);

}  // namespace corvalith::downloading
