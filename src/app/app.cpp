#include "app/app.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "app/bindings.h"
#include "app/command_line.h"
#include "app/one_program.h"
#include "commands/files/files.h"
#include "commands/hardware/hardware.h"
#include "commands/logs/game_logs.h"
#include "commands/mods/skin_loader.h"
#include "core/events.h"
#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/record.h"
#include "core/runtime.h"
#include "platform/platform.h"
#include "shell/bridge.h"
#include "shell/loopback.h"
#include "shell/shell.h"

namespace corvalith::app {

namespace {

constexpr std::string_view kTarget = "corvalith_lib";

// The interface's copy of every line goes out from the runtime, never from the caller, and
// in order; not from the task pool, where downloads waiting out their retries could hold it.
void deliver_to_interface(std::string line, int level) {
  runtime::spawn_short([line = std::move(line), level] {
    events::emit("log://log", rec::write(LogRecord{line, level}));
  });
}

Status set_up_logging(const std::filesystem::path& logs) {
  log::set_max_level(log::Level::Debug);
  log::FileSinkOptions file_options;
  file_options.folder = logs;
  CV_ASSIGN(auto file, log::file_sink(file_options));
  log::add_sink(std::move(file));
  log::add_sink(log::stdout_sink());
  log::add_sink(log::channel_sink(deliver_to_interface));
  return {};
}

void log_start_banner() {
  const auto facts = platform::system_facts();
  log::info(kTarget, "=== Corvalith v{} starting ===", CORVALITH_VERSION);
  log::info(kTarget, "Logs directory: {}", fs::display(commands::logs::log_directory()));
  log::info(kTarget, "OS: {}", facts.os);
  log::info(kTarget, "Arch: {}", facts.arch);
}

// The command's open-file dialog is the window's: a task calls it and waits for the player.
void connect_file_dialog(shell::WaitingFileDialog dialog) {
  if (!dialog) return commands::files::set_file_dialog(nullptr);
  commands::files::set_file_dialog(
      [dialog = std::move(dialog)](const commands::files::FileDialogRequest& r) -> std::optional<std::string> {
        shell::FileDialogRequest request;
        request.title = r.title;
        for (const auto& f : r.filters) request.filters.push_back({f.name, f.extensions});
        const shell::FileDialogResult res = dialog(std::move(request));
        if (!res || !res->has_value() || (*res)->empty()) return std::nullopt;
        return (**res).front();
      });
}

// --version and --help answer, and a command-line error stops, before anything else: neither
// needs a display, the data folder or the network.
std::optional<int> answer_command_line(const Result<CommandLine>& line) {
  if (!line) {
    std::fprintf(stderr, "corvalith: %s\n", line.error().c_str());
    std::fwrite(usage_text().data(), 1, usage_text().size(), stderr);
    return 2;
  }
  if (line->version) {
    std::printf("corvalith %s\n", CORVALITH_VERSION);
    return 0;
  }
  if (line->help) {
    const std::string help = help_text();
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace

int run(int argc, char** argv) {
  const Result<CommandLine> line = read_command_line(argc, argv);
  if (auto answered = answer_command_line(line)) return *answered;
  platform::catch_stop_signals();
  shell::set_process_args(argc, argv);
  const auto& serve_ui = line->serve_ui;
  // Before any thread exists, so that every thread inherits the mask and only the stop
  // watcher (platform::handle_stop_requests) takes these signals. A closed standard output
  // must not end the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // One program per data folder, settled before anything is written (the log's rotation too).
  if (auto ends = hold_data_folder(!serve_ui); ends) return *ends;

  const auto logs = commands::logs::log_directory();
  (void)fs::create_dirs(logs);  // the file sink tries again and reports
  if (auto logging = set_up_logging(logs); !logging) {
    std::fprintf(stderr, "error while running the application: %s\n", logging.error().c_str());
    if (!serve_ui) shell::tell_unusable_folder(logs, logging.error());
    return 101;
  }

  // A write that a crash interrupted leaves its temporary file (0600 for the accounts).
  launcher_file::remove_stale_temporaries(platform::launcher_data_dir(),
                                          {"settings.json", "profiles.json", "accounts.json", "token.key"});

  const lib::Registry& commands = registry();
  shell::Context context = shell::build_context_on_big_stack();
  context.commands = &commands;
  if (serve_ui) {
    log_start_banner();
    commands::mods::start_startup_csl_refresh();
    commands::hardware::start_hardware_snapshot();
    return shell::run_serve_ui(context, *serve_ui);
  }
  shell::SetupJobs jobs;
  jobs.banner = log_start_banner;
  jobs.csl_refresh = [] { commands::mods::startup_csl_refresh(); };  // on a thread of its own
  jobs.hardware_snapshot = [] { commands::hardware::start_hardware_snapshot(); };
  shell::WindowLinks links;
  links.file_dialog = connect_file_dialog;
  return shell::run_window(context, jobs, links);
}

const rec::Record<LogRecord>& record_of(const LogRecord*) {
  static const rec::Record<LogRecord> r("LogRecord", {
                                                         rec::required("message", &LogRecord::message),
                                                         rec::required("level", &LogRecord::level),
                                                     });
  return r;
}

}  // namespace corvalith::app
