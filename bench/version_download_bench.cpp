// Drives the version download against the benchmark mirror: a cold download, a second
// download of the installed version, then the verification. Prints the three times in
// milliseconds and the peak resident memory. The mirror, the endpoints (environment) and the
// game data folder (XDG_DATA_HOME) are set up by bench/full_version.sh.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "commands/downloader/download_version.h"
#include "commands/downloader/manifest.h"
#include "commands/downloader/verify.h"
#include "core/log.h"
#include "platform/platform.h"

using namespace corvalith;
using namespace corvalith::commands::downloader;

namespace {

template <class F>
double timed_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string id = argc > 1 ? argv[1] : "1.21.1";
  log::set_max_level(log::Level::Warn);
  log::add_sink(log::stdout_sink());

  Status cold, warm;
  const double cold_ms = timed_ms([&] { cold = download_version(id); });
  if (!cold) {
    std::fprintf(stderr, "cold download failed: %s\n", cold.error().c_str());
    return 1;
  }
  const double warm_ms = timed_ms([&] { warm = download_version(id); });
  if (!warm) {
    std::fprintf(stderr, "second download failed: %s\n", warm.error().c_str());
    return 1;
  }
  Result<IntegrityReport> report = Error{""};
  const double verify_ms =
      timed_ms([&] { report = verify_profile_integrity(game_data_dir(), id, platform::current_profile()); });
  if (!report) {
    std::fprintf(stderr, "verification failed: %s\n", report.error().c_str());
    return 1;
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("cold_ms=%.0f warm_ms=%.0f verify_ms=%.0f peak_rss_kib=%ld files=%llu issues=%zu\n", cold_ms,
              warm_ms, verify_ms, ru.ru_maxrss, static_cast<unsigned long long>(report->totalFiles),
              report->issues.size());
  return report->issues.empty() ? 0 : 1;
}
