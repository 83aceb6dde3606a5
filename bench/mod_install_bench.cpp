// Installs catalogue mods with their required dependencies into one profile, the way the
// interface does (install_custom_mod with installDependencies), and reports the outcome.
// Usage: mod_install_bench <profile> <game version> [--parallel] <slug>...
//        mod_install_bench <profile> <game version> --preset <preset id>
//   The Modrinth API and the launcher folders come from the environment
//   (CORVALITH_MODRINTH_API_URL, XDG_DATA_HOME, SSL_CERT_FILE).
//   --parallel starts all installations at once, as several clicks in a row would.
//   --preset installs a mod preset (install_mod_preset) on Fabric instead.
//   With CORVALITH_BENCH_LOG set, the program's log goes to standard error, each line with the
//   milliseconds since start, to see where the time goes.
// Exits 1 when any installation failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/mods/custom_install.h"
#include "commands/mods/custom_mods.h"
#include "commands/mods/preset_install.h"
#include "core/log.h"
#include "core/runtime.h"

using namespace corvalith::commands::mods;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mod_install_bench <profile> <game version> [--parallel] <slug>...\n");
    return 2;
  }
  // As the program starts: the runtime's pools start on a thread of their own while the
  // first command sets up, instead of inside its first task.
  std::thread(corvalith::runtime::warm_up).detach();
  const auto t0 = std::chrono::steady_clock::now();
  if (std::getenv("CORVALITH_BENCH_LOG")) {
    namespace log = corvalith::log;
    log::set_max_level(log::Level::Debug);
    log::add_sink(log::channel_sink([t0](std::string line, int) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::fprintf(stderr, "%8.1f ms  %s\n", ms, line.c_str());
    }));
  }
  const std::string profile = argv[1], game = argv[2];
  if (argc == 5 && std::strcmp(argv[3], "--preset") == 0) {
    auto start = std::chrono::steady_clock::now();
    auto r = install_mod_preset(profile, argv[4], game, "fabric");
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok()) {
      std::fprintf(stderr, "%s: %s\n", argv[4], r.error().c_str());
      return 1;
    }
    std::printf("installed %zu mods of %s, %zu skipped, in %.4fs\n", r->installed.size(), argv[4], r->skipped.size(),
                secs);
    return r->skipped.empty() ? 0 : 1;
  }
  bool parallel = false;
  std::vector<std::string> slugs;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--parallel") == 0) parallel = true;
    else slugs.emplace_back(argv[i]);
  }
  auto run = [&](const std::string& slug) { return install_custom_mod(profile, slug, game, true, std::string("fabric")); };

  auto start = std::chrono::steady_clock::now();
  int failed = 0;
  auto judge = [&](const std::string& slug, const corvalith::Result<CustomModInstallResult>& r) {
    if (!r.ok()) {
      std::fprintf(stderr, "%s: %s\n", slug.c_str(), r.error().c_str());
      ++failed;
    } else if (!r->success && r->error.value_or("") != "Mod is already installed") {
      std::fprintf(stderr, "%s: %s\n", slug.c_str(), r->error.value_or("").c_str());
      ++failed;
    }
  };
  if (parallel) {
    std::vector<std::future<corvalith::Result<CustomModInstallResult>>> runs;
    for (const auto& s : slugs) runs.push_back(std::async(std::launch::async, run, s));
    for (size_t i = 0; i < runs.size(); ++i) judge(slugs[i], runs[i].get());
  } else {
    for (const auto& s : slugs) judge(s, run(s));
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("installed %zu records for %zu mods, %d failed, in %.4fs\n", get_profile_custom_mods(profile).size(),
              slugs.size(), failed, secs);
  return failed == 0 ? 0 : 1;
}
