/*
 * Installs a runtime as a chain of steps that hand one shared Run along: start_run prepares the
 * folders and obtains the expected digest, download_archive fetches the archive, and
 * install_staged unpacks, checks and swaps it in. The completion callback of each download holds
 * the Run, which keeps it alive between steps. A step that ends the run must call finish, because
 * that call answers the callers gathered in flights() for this runtime. Work stays in the staging
 * folder until the swap, so an earlier failure leaves the installed runtime in place.
 */
#include "commands/java/setup.h"

#include <fmt/format.h>

#include <cctype>
#include <future>
#include <mutex>

#include "commands/exceptions/exceptions.h"
#include "commands/java/archive.h"
#include "commands/java/progress.h"
#include "core/ascii.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/single_flight.h"
#include "downloading/robust_downloader.h"
#include "java27_digest.h"
#include "net/endpoints.h"

namespace corvalith::commands::java {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kComponent = "Java";
constexpr std::string_view kUnblockingSkipped = "Skipping file unblocking (not needed on this platform)...";

template <class... A>
std::string text(std::string_view templ, A&&... args) {
  return fmt::vformat(templ, fmt::make_format_args(args...));
}

using Finish = std::function<void(Result<std::string>)>;

// Runs are keyed by the runtime's enumerator value. The object is never destroyed, so a pool
// thread still finishing a run while the program exits finds it intact.
SingleFlight<int, Result<std::string>>& flights() {
  static auto* f = new SingleFlight<int, Result<std::string>>();
  return *f;
}

std::mutex g_options_mutex;
SetupOptions g_options;  // guarded by g_options_mutex

// One set-up run, shared by the steps that follow each other on pool threads. The steps of a
// run never overlap, so its fields need no lock.
struct Run {
  Runtime runtime;
  const RuntimeInfo& info;
  SetupOptions options;
  Finish finish;
  stdfs::path runtime_dir, staging, backup, exe, archive;
  std::string archive_name, label, url;
  std::shared_ptr<const downloading::RobustDownloader> downloader;
  // Set by the archive's progress only. A failure while fetching the checksum therefore reports 0
  // bytes.
  uint64_t last_bytes = 0;
  std::optional<SetupRetry> retry;  // the retry under way, for the events of its attempt

  Run(Runtime r, SetupOptions o, Finish f)
      : runtime(r), info(runtime_info(r)), options(std::move(o)), finish(std::move(f)) {}

  const RuntimeInfo::Texts& t() const { return info.texts; }

  void emit_downloading(uint64_t current, bool retrying) {
    emit_java_setup_progress("downloading", retrying ? t().retrying : t().downloading, current, 100, label,
                             retrying ? retry : std::nullopt);
  }

  // The listener captures plain this: the completion callback passed with the same job owns the
  // Run while the download lasts. A notice with attempt 1 becomes attempt 2 in the event, and the
  // progress starts again at 0.
  downloading::RetryListener retry_listener() {
    return [this](const downloading::RetryNotice& n) {
      retry = SetupRetry{n.attempt + 1, n.attempts, n.last_error};
      emit_downloading(0, true);
    };
  }

  // `retried`: whether the failing download was tried again before it gave up; a failure that
  // is final at once (a 404, a wrong digest) does not claim retries.
  void given_up(const std::string& cause, bool retried) {
    // The checksum step can end here too, before there is an archive to remove. The staging folder
    // itself stays until the next run clears it.
    fs::remove_quietly(archive);
    fs::remove_quietly(downloading::replace_extension_for_temp(archive, "download.tmp"));
    std::string message = text(retried ? t().download_failed : t().download_failed_once, cause, last_bytes);
    exceptions::report_exception(kComponent, t().report_download, message);
    finish(fail(std::move(message)));
  }
};

void download_archive(const std::shared_ptr<Run>& run, net::ExpectedHash expected);
Result<std::string> install_staged(Run& run);

// Steps up to the download: the folders, the first event, the downloader, the digest.
void start_run(const std::shared_ptr<Run>& run) {
  Run& s = *run;
  const auto& t = s.t();
  const stdfs::path launcher = platform::launcher_data_dir();
  s.runtime_dir = runtime_dir(s.runtime);
  s.staging = launcher / (std::string(s.info.folder) + ".installing");
  s.backup = launcher / (std::string(s.info.folder) + ".backup");
  s.exe = default_executable(s.runtime);

  // What an interrupted run left must go first: old files would mix with the newly unpacked ones,
  // and a filled backup folder would make the later rename onto it fail.
  if (auto st = fs::remove_all_no_follow(s.staging); !st) return s.finish(fail(text(t.staging_cleanup, st.error())));
  if (auto st = fs::remove_all_no_follow(s.backup); !st) return s.finish(fail(text(t.backup_cleanup, st.error())));
  if (auto st = fs::create_dirs(s.staging); !st) return s.finish(fail(text(t.staging_create, st.error())));

  s.archive_name = archive_file_name(s.runtime);
  s.archive = s.staging / s.archive_name;
  s.label = std::string(s.info.label);
  s.emit_downloading(0, false);

  auto downloader = downloading::robust_downloader_new(downloading::large_file_config(), s.options.clock);
  if (!downloader) return s.finish(fail("Failed to create downloader: {}", downloader.error()));
  s.downloader = std::make_shared<const downloading::RobustDownloader>(std::move(downloader).value());
  s.url = net::url(net::Endpoint::JavaRuntimes, archive_service_path(s.runtime));

  // The Java 27 archive is checked against the digest built into the program, never against
  // one fetched from the server that serves the archive.
  if (s.runtime == Runtime::Java27) {
    std::string digest = s.options.java27_sha256.value_or(std::string(builtin_java27_sha256()));
    return download_archive(run, net::ExpectedHash::sha256(std::move(digest)));
  }

  // The others: the digest the service publishes beside the archive, when it publishes one.
  const stdfs::path file = s.staging / (s.archive_name + ".sha256.txt");
  downloading::RobustDownloader::Job job{
      s.url + ".sha256.txt", file, net::ExpectedHash::none(), {}, s.retry_listener()};
  downloading::RobustDownloader::download_async(s.downloader, std::move(job), [run, file](auto failure) {
    Run& s = *run;
    // Read before the reset. Without the reset, a retry of the checksum would carry over and make
    // a first-attempt failure of the archive claim retries.
    const bool retried = s.retry.has_value();
    s.retry.reset();
    if (failure && failure->status == 404) {
      log::info(kLogTarget, "No checksum published for {}; the archive is not checked", s.archive_name);
      return download_archive(run, net::ExpectedHash::none());
    }
    if (failure)
      return s.given_up(fmt::format("Failed to download checksum for {}: {}", s.archive_name, failure->message),
                        retried);
    auto body = fs::read_file(file, 4096);
    // Staging later becomes the runtime folder as a whole, so this file must not stay in it.
    fs::remove_quietly(file);
    if (!body)
      return s.given_up(fmt::format("Failed to download checksum for {}: {}", s.archive_name, body.error()), false);
    auto digest = parse_sha256_file(*body);
    if (!digest)
      return s.given_up(fmt::format("Invalid checksum file for {}: {}", s.archive_name, digest.error()), false);
    download_archive(run, net::ExpectedHash::sha256(std::move(digest).value()));
  });
}

void download_archive(const std::shared_ptr<Run>& run, net::ExpectedHash expected) {
  Run& s = *run;
  // The attempt number counts from 0, so a value above 0 means a retry. 50 of 200 bytes gives 25;
  // without a known length the event stays at 0. s is a plain reference, kept valid by the run
  // captured in the completion callback.
  auto progress = [&s](uint64_t written, std::optional<uint64_t> length, uint32_t attempt) {
    s.last_bytes = written;
    s.emit_downloading(length ? share_of_100(written, *length) : 0, attempt > 0);
  };
  downloading::RobustDownloader::Job job{s.url, s.archive, std::move(expected), progress, s.retry_listener()};
  downloading::RobustDownloader::download_async(s.downloader, std::move(job), [run](auto failure) {
    // retry is still set if the listener ran during this download, which is how the message knows
    // whether to speak of retries.
    if (failure) return run->given_up(failure->message, run->retry.has_value());
    run->finish(install_staged(*run));
  });
}

// The steps after the download: extraction, the checks and the swap.
Result<std::string> install_staged(Run& s) {
  const auto& t = s.t();
  std::error_code ec;
  const auto bytes = stdfs::file_size(s.archive, ec);
  log::info(kLogTarget, fmt::runtime(t.download_log), ec ? 0 : bytes);
  emit_java_setup_progress("extracting", t.extracting, 0, 100, s.label);

  CV_TRY(extract_java_archive(s.archive, s.staging, s.label, t.extracting));

  if (s.info.unblocking_event) emit_java_setup_progress("unblocking", kUnblockingSkipped, 85, 100, s.label);
  unblock_files(s.staging);

  emit_java_setup_progress("cleaning", "Cleaning up...", 90, 100, s.label);
  // The archive lies inside staging and would otherwise be installed with the runtime.
  fs::remove_quietly(s.archive);

  emit_java_setup_progress("verifying", t.verifying, 95, 100, s.label);
  // Checked before the current runtime is touched. An archive whose top folder is not
  // release_folder fails here, with the old runtime still in place.
  const stdfs::path staged_exe = executable_under(s.runtime, s.staging);
  if (!has_metadata(staged_exe)) {
    std::string message = text(t.missing_executable, fs::display(staged_exe));
    exceptions::report_exception(kComponent, t.report_verify, message);
    return fail(std::move(message));
  }

  // A dangling link too: it must move aside like any runtime folder.
  if (fs::path_exists_no_follow(s.runtime_dir)) {
    stdfs::rename(s.runtime_dir, s.backup, ec);
    if (ec) return fail(text(t.move_to_backup, fs::os_error(ec)));
  }
  stdfs::rename(s.staging, s.runtime_dir, ec);
  if (ec) {
    // The way back uses its own error code so that the message still gives the cause of the failed
    // activation. On a first install there is no backup and nothing to restore.
    std::error_code back;
    if (fs::path_exists_no_follow(s.backup)) stdfs::rename(s.backup, s.runtime_dir, back);
    return fail(text(t.activate, fs::os_error(ec)));
  }
  (void)fs::remove_all_no_follow(s.backup);

  emit_java_setup_progress("complete", t.complete, 100, 100, s.label);
  // The path start_run worked out for the final folder; the staged path stopped existing with the
  // rename.
  return fs::display(s.exe);
}

}  // namespace

std::string_view builtin_java27_sha256() { return kJava27Sha256; }

// A line of digest, spaces and file name works, as does leading white space. An empty body gives a
// word of length 0 and fails the length check. The casts to unsigned char are needed because the
// character tests are undefined for negative values.
Result<std::string> parse_sha256_file(std::string_view body) {
  size_t start = 0;
  while (start < body.size() && std::isspace(static_cast<unsigned char>(body[start]))) ++start;
  size_t end = start;
  while (end < body.size() && !std::isspace(static_cast<unsigned char>(body[end]))) ++end;
  std::string word(body.substr(start, end - start));
  if (word.size() != 64) return fail("expected a SHA-256 digest of 64 hexadecimal digits");
  for (char& c : word) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return fail("expected a SHA-256 digest of 64 hexadecimal digits");
    c = ascii::to_lower(c);
  }
  return word;
}

// A caller that joins a running set-up gets the result of that run, so its own options have no
// effect on it.
void setup_bundled_runtime_async(Runtime r, bool force_redownload, const SetupOptions& options, SetupDone done) {
  if (!force_redownload) {
    if (auto path = bundled_path(r)) return done(*path);
  }
  // Overlapping set-ups of one runtime would share the staging and backup folders: they share
  // the run instead, a forced one included (it downloads afresh anyway).
  flights().run(
      static_cast<int>(r), [done = std::move(done)](const Result<std::string>& result) { done(result); },
      [&](SingleFlight<int, Result<std::string>>::Finish finish) {
        // Run copies options, because the downloads outlive this call and the caller's reference.
        auto run = std::make_shared<Run>(r, options, std::move(finish));
        try {
          start_run(run);
        } catch (const std::exception& e) {
          // Takes what start_run throws on this thread. Without a finish here the waiting callers
          // would get no answer.
          run->finish(fail("Command setup failed: {}", e.what()));
        }
      });
}

Result<std::string> setup_bundled_runtime(Runtime r, bool force_redownload, const SetupOptions& options) {
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto got = answer->get_future();
  setup_bundled_runtime_async(r, force_redownload, options,
                              [answer](Result<std::string> result) { answer->set_value(std::move(result)); });
  runtime::WaitScope waiting;
  return got.get();
}

size_t setup_callers_waiting(Runtime r) { return flights().waiting(static_cast<int>(r)); }

SetupOptions command_setup_options() {
  std::lock_guard lock(g_options_mutex);
  return g_options;
}

void set_command_setup_options(SetupOptions options) {
  std::lock_guard lock(g_options_mutex);
  g_options = std::move(options);
}

}  // namespace corvalith::commands::java
