#include "commands/java/setup.h"

#include <fmt/format.h>

#include <cctype>
#include <mutex>

#include "commands/exceptions/exceptions.h"
#include "commands/java/archive.h"
#include "commands/java/progress.h"
#include "core/fs.h"
#include "core/log.h"
#include "downloading/robust_downloader.h"
#include "net/endpoints.h"

namespace corvalith::commands::java {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kComponent = "Java";
constexpr std::string_view kUnblockingSkipped = "Skipping file unblocking (not needed on this platform)...";

// Sees a dangling link too: it must move aside like any runtime folder.
bool entry_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::symlink_status(p, ec).type() != stdfs::file_type::not_found && !ec;
}

void remove_quietly(const stdfs::path& p) {
  std::error_code ec;
  stdfs::remove(p, ec);
}

std::mutex& setup_lock(Runtime r) {
  static std::mutex locks[std::size(kAllRuntimes)];
  return locks[static_cast<int>(r)];
}

template <class... A>
std::string text(std::string_view templ, A&&... args) {
  return fmt::vformat(templ, fmt::make_format_args(args...));
}

// The digest the service publishes beside the archive ("<archive>.sha256.txt").
Result<std::string> published_digest(const downloading::RobustDownloader& downloader, const std::string& url,
                                     const stdfs::path& staging, const std::string& archive_name) {
  const stdfs::path file = staging / (archive_name + ".sha256.txt");
  auto got = downloader.download(url + ".sha256.txt", file, net::ExpectedHash::none());
  if (!got) return fail("Failed to download checksum for {}: {}", archive_name, got.error());
  auto body = fs::read_file(file);
  remove_quietly(file);
  if (!body) return fail("Failed to download checksum for {}: {}", archive_name, body.error());
  auto digest = parse_sha256_file(*body);
  if (!digest) return fail("Invalid checksum file for {}: {}", archive_name, digest.error());
  return digest;
}

Result<std::string> run_setup(Runtime r, bool force, const SetupOptions& options) {
  const RuntimeInfo& info = runtime_info(r);
  const auto& t = info.texts;
  const stdfs::path launcher = platform::launcher_data_dir();
  const stdfs::path runtime = runtime_dir(r);
  const stdfs::path staging = launcher / (std::string(info.folder) + ".installing");
  const stdfs::path backup = launcher / (std::string(info.folder) + ".backup");
  const stdfs::path exe = default_executable(r);

  if (auto st = fs::remove_all_no_follow(staging); !st) return fail(text(t.staging_cleanup, st.error()));
  if (auto st = fs::remove_all_no_follow(backup); !st) return fail(text(t.backup_cleanup, st.error()));
  if (auto st = fs::create_dirs(staging); !st) return fail(text(t.staging_create, st.error()));

  const std::string archive_name = archive_file_name(r);
  const stdfs::path archive = staging / archive_name;
  const std::string label(info.label);
  emit_java_setup_progress("downloading", t.downloading, 0, 100, label);

  auto downloader = downloading::robust_downloader_new(downloading::large_file_config(), options.clock);
  if (!downloader) return fail("Failed to create downloader: {}", downloader.error());

  const std::string url = net::url(net::Endpoint::JavaRuntimes, archive_service_path(r));
  uint64_t last_bytes = 0;
  auto given_up = [&](const std::string& cause) -> Error {
    remove_quietly(archive);
    remove_quietly(downloading::replace_extension_for_temp(archive, "download.tmp"));
    std::string message = text(t.download_failed, cause, last_bytes);
    exceptions::report_exception(kComponent, t.report_download, message);
    return fail(std::move(message));
  };

  // Nothing is unpacked that does not match the digest published for it.
  auto digest = published_digest(*downloader, url, staging, archive_name);
  if (!digest) return given_up(digest.error());

  auto progress = [&](uint64_t written, std::optional<uint64_t> length, uint32_t attempt) {
    last_bytes = written;
    const uint64_t current = length ? share_of_100(written, *length) : 0;
    emit_java_setup_progress("downloading", attempt == 0 ? t.downloading : t.retrying, current, 100, label);
  };
  if (auto got = downloader->download(url, archive, net::ExpectedHash::sha256(*digest), progress); !got)
    return given_up(got.error());

  std::error_code ec;
  const auto bytes = stdfs::file_size(archive, ec);
  log::info(kLogTarget, fmt::runtime(t.download_log), ec ? 0 : bytes);
  emit_java_setup_progress("extracting", t.extracting, 0, 100, label);

  CV_TRY(extract_java_archive(archive, staging, label, t.extracting));

  if (info.unblocking_event) emit_java_setup_progress("unblocking", kUnblockingSkipped, 85, 100, label);
  unblock_files(staging);

  emit_java_setup_progress("cleaning", "Cleaning up...", 90, 100, label);
  remove_quietly(archive);

  emit_java_setup_progress("verifying", t.verifying, 95, 100, label);
  const stdfs::path staged_exe = executable_under(r, staging);
  if (!has_metadata(staged_exe)) {
    std::string message = text(t.missing_executable, fs::display(staged_exe));
    exceptions::report_exception(kComponent, t.report_verify, message);
    return fail(std::move(message));
  }

  if (entry_exists(runtime)) {
    stdfs::rename(runtime, backup, ec);
    if (ec) return fail(text(t.move_to_backup, fs::os_error(ec)));
  }
  stdfs::rename(staging, runtime, ec);
  if (ec) {
    std::error_code back;
    if (entry_exists(backup)) stdfs::rename(backup, runtime, back);
    return fail(text(t.activate, fs::os_error(ec)));
  }
  (void)fs::remove_all_no_follow(backup);

  emit_java_setup_progress("complete", t.complete, 100, 100, label);
  return fs::display(exe);
}

}  // namespace

Result<std::string> parse_sha256_file(std::string_view body) {
  size_t start = 0;
  while (start < body.size() && std::isspace(static_cast<unsigned char>(body[start]))) ++start;
  size_t end = start;
  while (end < body.size() && !std::isspace(static_cast<unsigned char>(body[end]))) ++end;
  std::string word(body.substr(start, end - start));
  if (word.size() != 64) return fail("expected a SHA-256 digest of 64 hexadecimal digits");
  for (char& c : word) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return fail("expected a SHA-256 digest of 64 hexadecimal digits");
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word;
}

Result<std::string> setup_bundled_runtime(Runtime r, bool force_redownload, const SetupOptions& options) {
  if (!force_redownload) {
    if (auto path = bundled_path(r)) return *path;
  }
  // A second set-up of the same runtime would share the staging and backup folders.
  std::lock_guard lock(setup_lock(r));
  if (!force_redownload) {
    if (auto path = bundled_path(r)) return *path;
  }
  return run_setup(r, force_redownload, options);
}

}  // namespace corvalith::commands::java
