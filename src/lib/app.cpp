/*
 * Brings up logging, touches the command registry, logs the version and system facts, starts the
 * hardware snapshot, then blocks until SIGINT or SIGTERM. Both sinks are added before the first
 * log line so that the start-up lines reach them. Without a file sink nothing further starts and
 * the result is 101.
 */
#include "lib/app.h"

#include <csignal>
#include <cstdio>

#include "commands/hardware/hardware.h"
#include "core/fs.h"
#include "core/log.h"
#include "lib/command.h"
#include "platform/platform.h"

namespace corvalith::lib {

namespace {
constexpr std::string_view kTarget = "corvalith_lib";
}

std::filesystem::path log_directory() { return platform::launcher_data_dir() / "logs"; }

int app_run(int argc, char** argv) {
  (void)argc;
  (void)argv;
  const auto logs = log_directory();
  (void)fs::create_dirs(logs);  // the file sink tries again and reports

  log::FileSinkOptions file_options;
  file_options.folder = logs;
  auto file = log::file_sink(file_options);
  if (!file) {
    std::fprintf(stderr, "error while running the application: %s\n", file.error().c_str());
    return 101;
  }
  log::add_sink(*file);
  log::add_sink(log::stdout_sink());

  (void)registry();
  log::info(kTarget, "Corvalith v{} starting", CORVALITH_VERSION);
  log::info(kTarget, "Log directory: {}", logs.string());
  const auto facts = platform::system_facts();
  log::info(kTarget, "OS: {}", facts.os);
  log::info(kTarget, "Arch: {}", facts.arch);
  commands::hardware::start_hardware_snapshot();

  // Until the window exists the process waits for a signal to end.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // sigwait needs the signals blocked first: otherwise their default action would end the process
  // before the return below.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

}  // namespace corvalith::lib
