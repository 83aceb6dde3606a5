// Drives the version download against the benchmark mirror: a cold download, further
// downloads of the installed version (their median is the re-install), then the
// verification. Prints the three times in milliseconds, the resident memory before the cold
// download and its peak during it, and the number of progress events the cold download sent.
// The mirror, the endpoints (environment), the concurrency (settings.json) and the game data
// folder (XDG_DATA_HOME) are set up by bench/full_version.sh.
//
// With CORVALITH_BENCH_PHASES set, the cold download's progress positions are written to
// standard error with their times, to see where the time goes. With CORVALITH_BENCH_COLD_ONLY
// set, only the cold download runs (for counting what one download opens).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/downloader/download_version.h"
#include "commands/downloader/manifest.h"
#include "commands/downloader/verify.h"
#include "core/events.h"
#include "core/log.h"
#include "platform/platform.h"

using namespace corvalith;
using namespace corvalith::commands::downloader;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmRuns = 5;

template <class F>
double timed_ms(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Starts the peak (VmHWM) afresh from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  const std::string id = argc > 1 ? argv[1] : "1.21.1";
  log::set_max_level(log::Level::Warn);
  log::add_sink(log::stdout_sink());

  // Events go somewhere, as in the window: each costs its payload's text.
  const bool phases = std::getenv("CORVALITH_BENCH_PHASES") != nullptr;
  std::mutex mu;
  uint64_t events = 0;
  const auto t0 = Clock::now();
  uint64_t last_current = UINT64_MAX;
  events::set_delivery([&](const std::string& name, const std::string& payload) {
    std::lock_guard lock(mu);
    if (name != "download-progress") return;
    ++events;
    if (!phases) return;
    auto p = nlohmann::json::parse(payload);
    const uint64_t current = p.value("current", uint64_t{0});
    if (current == last_current && current >= 10 && current < 100) return;
    last_current = current;
    std::fprintf(stderr, "%8.1f ms  %3llu  %s | %s\n",
                 std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                 static_cast<unsigned long long>(current), p.value("status", "").c_str(),
                 p.value("file_name", "").c_str());
  });

  const long idle_kib = status_kib("VmRSS");
  const long idle_anon = status_kib("RssAnon"), idle_file = status_kib("RssFile");
  reset_peak();
  Status cold, warm;
  const double cold_ms = timed_ms([&] { cold = download_version(id); });
  const long peak_kib = status_kib("VmHWM");
  if (phases)
    std::fprintf(stderr, "anon %ld -> %ld KiB, file %ld -> %ld KiB\n", idle_anon,
                 status_kib("RssAnon"), idle_file, status_kib("RssFile"));
  if (!cold) {
    std::fprintf(stderr, "cold download failed: %s\n", cold.error().c_str());
    return 1;
  }
  uint64_t cold_events = 0;
  {
    std::lock_guard lock(mu);
    cold_events = events;
  }
  if (std::getenv("CORVALITH_BENCH_COLD_ONLY")) {
    std::printf("cold_ms=%.1f idle_rss_kib=%ld peak_rss_kib=%ld events=%llu\n", cold_ms, idle_kib, peak_kib,
                static_cast<unsigned long long>(cold_events));
    return 0;
  }
  // A re-install takes a few tens of milliseconds, where one sample is mostly noise: the
  // median of a few.
  std::vector<double> warm_runs;
  for (int i = 0; i < kWarmRuns; ++i) {
    warm_runs.push_back(timed_ms([&] { warm = download_version(id); }));
    if (!warm) {
      std::fprintf(stderr, "second download failed: %s\n", warm.error().c_str());
      return 1;
    }
  }
  std::sort(warm_runs.begin(), warm_runs.end());
  const double warm_ms = warm_runs[warm_runs.size() / 2];
  Result<IntegrityReport> report = Error{""};
  const double verify_ms =
      timed_ms([&] { report = verify_profile_integrity(game_data_dir(), id, platform::current_profile()); });
  if (!report) {
    std::fprintf(stderr, "verification failed: %s\n", report.error().c_str());
    return 1;
  }
  std::printf(
      "cold_ms=%.1f warm_ms=%.1f verify_ms=%.1f idle_rss_kib=%ld peak_rss_kib=%ld events=%llu "
      "files=%llu issues=%zu\n",
      cold_ms, warm_ms, verify_ms, idle_kib, peak_kib, static_cast<unsigned long long>(cold_events),
      static_cast<unsigned long long>(report->totalFiles), report->issues.size());
  return report->issues.empty() ? 0 : 1;
}
