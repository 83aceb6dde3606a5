// What the version store asks of its neighbours, in one place: the failure reports with their
// network diagnosis, and the clock of retry waits (tests shorten it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "net/http.h"

namespace corvalith::commands::downloader {

// The waits of the retrying JSON request and the downloaders. Real time unless a test set one.
net::RetryClock download_retry_clock();
void set_download_retry_clock(net::RetryClock clock);

// The `downloadConcurrency` setting as stored (the caller limits it).
uint64_t download_concurrency_setting();

// One-line probe of a host for failure logs and report metadata.
std::string probe_summary_line(const std::string& host, const std::string& url);
// The connectivity verdict of a failed download's URL (an object).
Value diagnose_network_json(const std::string& url);

// Hands a failure to the exception reporter: component "Downloader", the version as
// minecraft_version and `metadata` (an object). Returns at once; the report is sent later.
void report_download_failure(std::string_view operation, const std::string& message, const std::string& version_id,
                             Value metadata);

}  // namespace corvalith::commands::downloader
