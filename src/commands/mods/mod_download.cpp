#include "commands/mods/mod_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "commands/exceptions/exceptions.h"
#include "commands/mods/mod_support.h"
#include "commands/mods/modrinth_api.h"
#include "commands/network/network.h"
#include "core/ascii.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/runtime.h"

namespace corvalith::commands::mods {

namespace {

namespace stdfs = std::filesystem;

constexpr uint64_t kSizeFloor = 1000;

std::mutex g_in_flight_mutex;
std::set<stdfs::path> g_in_flight;         // guarded by g_in_flight_mutex
std::condition_variable g_claim_released;  // notified whenever a path leaves g_in_flight

std::mutex g_config_mutex;
std::optional<downloading::RobustDownloadConfig> g_config_override;  // guarded by g_config_mutex

downloading::RobustDownloadConfig download_config() {
  std::lock_guard lock(g_config_mutex);
  return g_config_override.value_or(downloading::small_file_config());
}

// The mod file clients, kept for the process (one per preset): the file host's connections and
// TLS sessions then serve the next file, of this installation or the next. They draw on the
// look-ups' pool, so a host that answers both (a mirror) serves a file on a connection that a
// look-up just left instead of a new handshake.
std::mutex g_clients_mutex;
std::vector<std::shared_ptr<const net::HttpClient>> g_clients;  // guarded by g_clients_mutex

Result<std::shared_ptr<const net::HttpClient>> mod_file_client(const downloading::RobustDownloadConfig& config) {
  const net::HttpClientConfig wanted = downloading::robust_download_client_config(config);
  CV_ASSIGN(auto look_ups, installation_client());
  std::lock_guard lock(g_clients_mutex);
  for (const auto& c : g_clients)
    if (c->config() == wanted) return c;
  CV_ASSIGN(auto client, net::build_http_client(wanted, *look_ups));
  return g_clients.emplace_back(std::move(client));
}

bool try_claim(const stdfs::path& target) {
  std::lock_guard lock(g_in_flight_mutex);
  return g_in_flight.insert(target).second;
}

// One step of the wait for another call's claim: 500 ms at most, less when that claim ends
// sooner (the lock is not held while waiting).
void wait_for_release(const stdfs::path& target) {
  runtime::WaitScope waiting;
  std::unique_lock lock(g_in_flight_mutex);
  g_claim_released.wait_for(lock, std::chrono::milliseconds(500), [&] { return g_in_flight.count(target) == 0; });
}

bool digest_matches(const fs::Folder& dir, std::string_view name, const net::ExpectedHash& expected) {
  auto fd = dir.open_regular(name);
  if (!fd) return false;
  net::Digest digest(expected.kind);
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    digest.update(buf, static_cast<size_t>(n));
  }
  return net::check_digest(expected, digest.finish_hex()).ok();
}

// The size of a regular file directly in `dir`; none for anything else.
std::optional<uint64_t> regular_size(const fs::Folder& dir, std::string_view name) {
  auto st = dir.stat(name);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st->st_size);
}

void report_failure(std::string_view url, const std::string& message) {
  Value metadata = Value::object();
  metadata["connectivity"] = network::diagnose_network(url);
  metadata["download_url"] = std::string(url);
  exceptions::ExceptionContext context;
  context.set_metadata(std::move(metadata));
  (void)exceptions::report_exception("Mods", "downloadMod", message, std::move(context));
}

}  // namespace

TargetClaim::TargetClaim(stdfs::path target, const std::function<bool()>& served) : target_(std::move(target)) {
  while (!try_claim(target_)) {
    wait_for_release(target_);
    if (served()) return;
  }
  held_ = true;
}

TargetClaim::~TargetClaim() {
  if (!held_) return;
  {
    std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.erase(target_);
  }
  g_claim_released.notify_all();
}

net::ExpectedHash strongest_digest(const std::optional<ModrinthHashes>& hashes) {
  if (hashes && hashes->sha512) return net::ExpectedHash::sha512(*hashes->sha512);
  if (hashes && hashes->sha1) return net::ExpectedHash::sha1(*hashes->sha1);
  return net::ExpectedHash::none();
}

bool mod_file_intact(const fs::Folder& dir, std::string_view name, const net::ExpectedHash& expected) {
  auto size = regular_size(dir, name);
  if (!size) return false;
  if (expected.kind == net::HashKind::None) return *size > kSizeFloor;
  return digest_matches(dir, name, expected);
}

Status check_mod_file_address(std::string_view url) {
  const bool https = ascii::istarts_with(url, "https://");
  if (https || (url.rfind("http://", 0) == 0 && net::is_loopback_url(url))) return {};
  return fail("Refused mod file address {}: only https is allowed", url);
}

Result<ModFilePlacement> place_mod_file(std::string_view url, const std::optional<ModrinthHashes>& hashes,
                                        const fs::Folder& dir, std::string_view name, uint64_t size) {
  CV_TRY(check_mod_file_address(url));
  const net::ExpectedHash expected = strongest_digest(hashes);
  const stdfs::path target = dir.path() / std::string(name);

  TargetClaim claim(target, [&] { return mod_file_intact(dir, name, expected); });
  if (!claim.held()) {
    log::info(kLogTarget, "Skipping download, another task already completed: {}", fs::display(target));
    return ModFilePlacement::TakenFromAnother;
  }
  // Another call may have finished this very file between the caller's look and the claim.
  if (expected.kind != net::HashKind::None && mod_file_intact(dir, name, expected))
    return ModFilePlacement::TakenFromAnother;

  if (expected.kind == net::HashKind::None) log::warn(kLogTarget, "No hash available for mod download: {}", url);

  downloading::RobustDownloadConfig config = download_config();
  config.https_only = !net::is_loopback_url(url);
  auto client = mod_file_client(config);
  if (!client) return fail("Failed to create downloader: {}", client.error());
  const downloading::RobustDownloader downloader(config, std::move(client).value(), mod_retry_clock());

  // The downloader takes only paths: it writes into a folder made here for it, named through
  // the handles, so no link planted in the mods folder or in place of it is passed through.
  auto scratch = dir.make_scratch(".download-");
  if (!scratch) return fail("Failed to create mods directory: {}", scratch.error());
  const fs::Folder& staging = scratch->folder;
  // What stood at the target is not the published file (else it was taken above): a failure
  // leaves nothing there, a file or a link (never a folder) alike.
  auto fail_clearing = [&](std::string message) -> Error {
    (void)dir.remove(name);
    return fail(std::move(message));
  };

  const auto limit = size ? std::optional<uint64_t>(size) : std::nullopt;
  bool retried = false;
  const auto on_retry = [&retried](const downloading::RetryNotice&) { retried = true; };
  if (auto st = downloader.download(url, staging.through_handle() / std::string(name), expected, {}, on_retry, limit);
      !st) {
    // A failure that is final at once (a 404, a wrong digest) was tried once: it says so.
    std::string message = retried ? fmt::format("Download failed after retries: {}", st.error())
                                  : fmt::format("Download failed: {}", st.error());
    report_failure(url, message);
    return fail_clearing(std::move(message));
  }

  auto written = regular_size(staging, name);
  if (!written) return fail_clearing("File was not created");
  // A verified file is what Modrinth published, however small; only an unchecked one must
  // at least look like a JAR.
  if (expected.kind == net::HashKind::None && *written < kSizeFloor)
    return fail_clearing("Downloaded file too small, possibly corrupted");
  if (auto st = staging.rename(name, dir, name); !st)
    return fail_clearing(fmt::format("Failed to move the mod file into place: {}", st.error()));
  return ModFilePlacement::Downloaded;
}

Status download_mod_file(std::string_view url, const std::optional<ModrinthHashes>& hashes, const fs::Folder& dir,
                         std::string_view name, uint64_t size) {
  CV_TRY(place_mod_file(url, hashes, dir, name, size));
  return {};
}

namespace for_tests {
void set_mod_download_config(std::optional<downloading::RobustDownloadConfig> config) {
  std::lock_guard lock(g_config_mutex);
  g_config_override = config;
}
bool mod_download_in_flight(const stdfs::path& target) {
  std::lock_guard lock(g_in_flight_mutex);
  return g_in_flight.count(target) != 0;
}
}  // namespace for_tests

}  // namespace corvalith::commands::mods
