// The robust downloader: one file over HTTP into its final place, or one error text.
// Each attempt streams into "<stem>.download.tmp" beside the destination (never resumed),
// hashes while streaming, watches for stalls, and renames into place only after the digest
// matched. Failures are retried after exponential, jittered waits.
//
// A RobustDownloader is made by one call site just before downloading and dropped after; it
// owns its HTTP client. download() blocks the calling task (waits go through the RetryClock).
// Distinct downloaders share nothing and may run at the same time.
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

RobustDownloadConfig large_file_config();  // runtimes, client JARs, repairs
RobustDownloadConfig small_file_config();  // asset index, mods, Fabric API

// Called after every written chunk: bytes written in this attempt, the declared length when
// the server sent one, and the attempt number (0 first). Runs on the downloading thread.
using RobustProgress =
    std::function<void(uint64_t written, std::optional<uint64_t> total, uint32_t attempt)>;

class RobustDownloader {
 public:
  RobustDownloader(RobustDownloadConfig config, std::unique_ptr<net::HttpClient> client,
                   net::RetryClock clock);
  RobustDownloader(RobustDownloader&&) noexcept;
  RobustDownloader& operator=(RobustDownloader&&) noexcept;
  ~RobustDownloader();

  // Success, or the last attempt's message unchanged. The destination folder need not exist.
  // With a published `size`, an attempt stops as soon as the body would pass it ("Size
  // mismatch: ...").
  Status download(std::string_view url, const std::filesystem::path& destination,
                  const net::ExpectedHash& expected, const RobustProgress& progress = {},
                  std::optional<uint64_t> size = std::nullopt) const;

  const RobustDownloadConfig& config() const { return config_; }

 private:
  RobustDownloadConfig config_;
  std::unique_ptr<net::HttpClient> client_;
  net::RetryClock clock_;
};

// Builds the downloader and its client, or "Failed to create HTTP client: {}".
Result<RobustDownloader> robust_downloader_new(RobustDownloadConfig config,
                                               net::RetryClock clock = {});

// User texts for a failed request / a failed body read.
std::string describe_request_error(const net::HttpError& e);
std::string describe_body_error(const net::HttpError& e);

// Delay before attempt n (n >= 1): base × 2^min(n,10) capped at max_delay, plus the jitter
// drawn from `random` (half the draws add nothing, the others up to a quarter).
std::chrono::milliseconds robust_retry_delay(const RobustDownloadConfig& config, uint32_t attempt,
                                             uint64_t random);

// The rate check after a chunk, `elapsed` since the window started with `window_bytes` in it:
// the failure text when the window counts as stalled. A window of 4 whole seconds or less is
// never judged; the rate divides by whole seconds.
std::optional<std::string> stall_verdict(std::chrono::milliseconds elapsed, uint64_t window_bytes,
                                         const RobustDownloadConfig& config);

// The destination with its extension replaced by `extension` ("download.tmp", "download"):
// the text after the last dot of the file name (a leading dot does not count) is replaced,
// else "." + extension is appended.
std::filesystem::path replace_extension_for_temp(const std::filesystem::path& destination,
                                                 std::string_view extension);

}  // namespace corvalith::downloading
