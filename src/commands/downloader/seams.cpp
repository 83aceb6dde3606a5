#include "commands/downloader/seams.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "core/log.h"

namespace corvalith::commands::downloader {

namespace {
std::mutex g_clock_mutex;
net::RetryClock g_clock;  // guarded by g_clock_mutex
}  // namespace

net::RetryClock download_retry_clock() {
  std::lock_guard lock(g_clock_mutex);
  return g_clock;
}

void set_download_retry_clock(net::RetryClock clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

// LOCAL SEAM until the settings land: the default of the setting.
uint64_t download_concurrency_setting() { return 6; }

// LOCAL SEAM until the network probes land: no probe is run.
std::string probe_summary_line(const std::string& host, const std::string& url) {
  return fmt::format("probe unavailable for {} ({})", host, url);
}

// LOCAL SEAM until the download failure diagnosis lands.
Value diagnose_network_json(const std::string& url) { return Value::object(); }

// LOCAL SEAM until the exception reporter lands: the failure is only logged.
void report_download_failure(std::string_view operation, const std::string& message,
                             const std::string& version_id, Value metadata) {
  log::error("corvalith_lib::commands::exceptions", "[Exception local] Downloader - {}: {}",
             operation, message);
}

}  // namespace corvalith::commands::downloader
