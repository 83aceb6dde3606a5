/*
 * Forwards the downloader's requests to the settings, network and exception modules. The retry
 * clock is the only state held here: download_retry_clock returns what set_download_retry_clock
 * last stored, so a replacement must be set before the fetch or repair meant to use it.
 */
#include "commands/downloader/seams.h"

#include <nlohmann/json.hpp>

#include "commands/exceptions/exceptions.h"
#include "commands/network/network.h"
#include "commands/settings/settings.h"
#include "core/log.h"

namespace corvalith::commands::downloader {

namespace {
net::RetryClockCell g_clock;
}  // namespace

net::RetryClock download_retry_clock() { return g_clock.get(); }
void set_download_retry_clock(net::RetryClock clock) { g_clock.set(std::move(clock)); }

uint64_t download_concurrency_setting() { return settings::load_settings().download_concurrency; }

std::string probe_summary_line(const std::string& host, const std::string& url) {
  return network::probe_summary(host, url);
}

Value diagnose_network_json(const std::string& url) { return network::diagnose_network(url); }

// The reporter's result is dropped, so a report that fails does not disturb the caller's own error
// handling.
void report_download_failure(std::string_view operation, const std::string& message, const std::string& version_id,
                             Value metadata) {
  exceptions::ExceptionContext context;
  context.minecraft_version = version_id;
  context.set_metadata(std::move(metadata));
  (void)exceptions::report_exception("Downloader", operation, message, std::move(context));
}

}  // namespace corvalith::commands::downloader
