#include "downloading/robust_downloader.h"

namespace corvalith::downloading {

RobustDownloadConfig large_file_config() {
  using std::chrono::milliseconds;
  return {8, milliseconds(1000), milliseconds(60'000), milliseconds(60'000), milliseconds(1'800'000),
          milliseconds(60'000), 512};
}
RobustDownloadConfig small_file_config() {
  using std::chrono::milliseconds;
  return {5, milliseconds(500), milliseconds(15'000), milliseconds(30'000), milliseconds(120'000),
          milliseconds(30'000), 1024};
}

RobustDownloader::RobustDownloader(RobustDownloadConfig config, std::unique_ptr<net::HttpClient> client,
                                   net::RetryClock clock)
    : config_(config), client_(std::move(client)), clock_(std::move(clock)) {}
RobustDownloader::RobustDownloader(RobustDownloader&&) noexcept = default;
RobustDownloader& RobustDownloader::operator=(RobustDownloader&&) noexcept = default;
RobustDownloader::~RobustDownloader() = default;

Status RobustDownloader::download(std::string_view, const std::filesystem::path&, const net::ExpectedHash&,
                                  const RobustProgress&) const {
  return fail("Network error: not available yet");
}

Result<RobustDownloader> robust_downloader_new(RobustDownloadConfig config, net::RetryClock clock) {
  return fail("Failed to create HTTP client: {}", "not available yet");
}

std::string describe_request_error(const net::HttpError& e) { return "Network error: " + e.text; }
std::string describe_body_error(const net::HttpError& e) { return "Download interrupted: " + e.text; }
std::chrono::milliseconds robust_retry_delay(const RobustDownloadConfig& c, uint32_t, uint64_t) { return c.max_delay; }

std::filesystem::path replace_extension_for_temp(const std::filesystem::path& destination, std::string_view extension) {
  return destination.string() + "." + std::string(extension);
}

}  // namespace corvalith::downloading
