/*
 * Picks the HUD build that fits a game version and loader, and keeps that build's JAR in a cache
 * folder in step with the MD5 published beside it. A caller first settles the HUD version, then
 * fetches the remote MD5, then passes both to the cache step, which compares the cached file and
 * downloads only when it differs or cannot be read. The download is staged in a scratch folder and
 * takes its cache name after its size and MD5 have passed. Claims on the cache path let tasks that
 * want the same JAR share one download.
 */
#include "commands/mods/hud.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>

#include "commands/exceptions/exceptions.h"
#include "commands/loaders/loader_traits.h"
#include "commands/mods/mod_download.h"
#include "commands/mods/mod_support.h"
#include "commands/network/network.h"
#include "core/ascii.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/random.h"
#include "core/utf8.h"
#include "downloading/robust_downloader.h"
#include "net/checksum.h"
#include "net/endpoints.h"
#include "net/url.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

using log::debug_optional;

namespace {

namespace stdfs = std::filesystem;

// A smaller file is turned down before its MD5 is computed: 999 bytes fail, 1000 go on to the
// hash.
constexpr uint64_t kMinJarBytes = 1000;

bool matches_game(const HudBuild& b, std::string_view game_version) {
  // A build also covers longer versions that go on with a dot: "26.1" takes "26.1.2", but "1.21.1"
  // does not take "1.21.11", where the next character is "1". The length test comes first so that
  // the index stays inside the string.
  return game_version == b.game_version ||
         (game_version.size() > b.game_version.size() && game_version.starts_with(b.game_version) &&
          game_version[b.game_version.size()] == '.');
}

// The address of one HUD file; the base must be https.
Result<std::string> hud_url(std::string_view hud_version, std::string_view extension) {
  const std::string base = hud_files_base();
  const std::string text =
      fmt::format("{}/corvalith-hud-{}-latest.{}?v={}", base, hud_version, extension, random::uuid_v4());
  auto parts = net::parse_url(text);
  if (!parts) return fail("Invalid HUD files address {}: {}", base, parts.error());
  // The base can come from the environment, so its scheme is checked on every call and not taken
  // for granted.
  if (parts->scheme != "https") return fail("Refused HUD files address {}: only https is allowed", base);
  return text;
}

// Unicode's White_Space property.
bool unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The first whitespace-delimited token, and the body without surrounding whitespace.
std::string_view first_token(std::string_view s) {
  // `decode_at` sets `len` to the bytes of the character at `i`, so the steps stay on character
  // boundaries also for spaces of several bytes. The result is a view into `s` and lives no longer
  // than the text behind it; blank text gives an empty view.
  size_t i = 0, len = 0;
  while (i < s.size() && unicode_space(utf8::decode_at(s, i, len))) i += len;
  const size_t start = i;
  while (i < s.size() && !unicode_space(utf8::decode_at(s, i, len))) i += len;
  return s.substr(start, i - start);
}

std::string_view trimmed(std::string_view s) {
  size_t len = 0;
  size_t start = 0;
  while (start < s.size() && unicode_space(utf8::decode_at(s, start, len))) start += len;
  // Walks forward and remembers the end of the last character that is not a space. For "  ab c "
  // start is 2 and end becomes 6, which gives "ab c"; with nothing but spaces end stays at start
  // and the result is empty.
  size_t end = start;
  for (size_t i = start; i < s.size(); i += len)
    if (!unicode_space(utf8::decode_at(s, i, len))) end = i + len;
  return s.substr(start, end - start);
}

bool hex_digits(std::string_view s) {
  // The cast is needed because isxdigit is undefined for negative values, which a plain char above
  // 0x7F can have. Empty text passes, so the caller checks the length first.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void report_failure(std::string_view hud_version, std::string_view url, const std::string& message) {
  Value metadata = Value::object();
  // The network is examined at the moment of failure, for the very address that failed. The
  // outcome of the report is dropped, so the caller still gets the download's own error.
  metadata["connectivity"] = network::diagnose_network(url);
  metadata["download_url"] = std::string(url);
  exceptions::ExceptionContext context;
  context.minecraft_version = std::string(hud_version);
  context.set_metadata(std::move(metadata));
  (void)exceptions::report_exception("Mods", "downloadHudMod", message, std::move(context));
}

// Downloads into a folder of its own in the cache and moves the JAR onto its name there once
// it is large enough and its MD5 is `md5`; that folder never outlives the call.
Status download_hud_mod(std::string_view hud_version, const fs::Folder& cache, const std::string& md5) {
  CV_ASSIGN(std::string url, hud_jar_url(hud_version));
  log::info(kLogTarget, "Downloading HUD mod from: {}", url);
  const std::string name = hud_jar_name(hud_version);
  auto scratch = cache.make_scratch(".download-");
  if (!scratch) return fail("Failed to create cache directory: {}", scratch.error());
  const fs::Folder& staging = scratch->folder;

  downloading::RobustDownloadConfig config = downloading::small_file_config();
  // `hud_url` has checked the address itself; this holds the downloader to https as well.
  config.https_only = true;
  auto downloader = downloading::robust_downloader_new(config, mod_retry_clock());
  if (!downloader) return fail("Failed to create downloader: {}", downloader.error());

  bool retried = false;
  const auto on_retry = [&retried](const downloading::RetryNotice&) { retried = true; };
  // No hash is handed to the downloader: the MD5 is compared further down, so a mismatch is an
  // error of its own there and not a reason for the downloader to try again.
  if (auto st = downloader->download(url, staging.through_handle() / name, net::ExpectedHash::none(), {}, on_retry);
      !st) {
    // A failure that is final at once (a 404) was tried once: it says so.
    std::string message = retried ? fmt::format("Failed to download HUD mod after retries: {}", st.error())
                                  : fmt::format("Failed to download HUD mod: {}", st.error());
    report_failure(hud_version, url, message);
    return fail(std::move(message));
  }
  const auto placed = staging.stat(name);
  // A missing file or anything but a regular file counts as 0 bytes and so fails the size test
  // below.
  const uint64_t size = placed && S_ISREG(placed->st_mode) ? static_cast<uint64_t>(placed->st_size) : 0;
  if (size < kMinJarBytes) return fail("Downloaded HUD mod too small, possibly corrupted");
  auto digest = md5_in_folder(staging, name);
  if (!digest) return fail("Failed to verify download: {}", digest.error());
  if (*digest != md5) return fail("Downloaded file hash mismatch: {} != {}", *digest, md5);
  // The last step on purpose: until here the cache still holds its earlier JAR, if it had one, and
  // each failure above leaves that untouched.
  if (auto st = staging.rename(name, cache, name); !st)
    return fail("Failed to move HUD mod into the cache: {}", st.error());
  log::info(kLogTarget, "HUD mod downloaded to cache: {} ({} bytes)", fs::display(cache.path() / name), size);
  return {};
}

}  // namespace

// The lookup's result is used unchecked, so the build must name a loader that `find_loader` knows;
// the table rows take theirs from the loaders' own constants.
std::string_view hud_loader_title(const HudBuild& build) { return loaders::find_loader(build.loader)->display; }

const std::vector<HudBuild>& hud_builds() {
  // The first text names the files, the last is matched against the game; they differ only in the
  // Forge row. Lookup by game version stops at the first match and compares the loader afterwards,
  // so a second row for the same game version would never be reached. The table is static and
  // constant, which keeps pointers to its rows valid.
  static const std::vector<HudBuild> table = {
      {"1.21.1", loaders::kFabric, "1.21.1"},    {"1.21.4", loaders::kFabric, "1.21.4"},
      {"1.21.11", loaders::kFabric, "1.21.11"},  {"26.1", loaders::kFabric, "26.1"},
      {"1.8.9-forge", loaders::kForge, "1.8.9"},
  };
  return table;
}

std::vector<std::string> supported_hud_versions() {
  std::vector<std::string> out;
  for (const auto& b : hud_builds()) out.emplace_back(b.version);
  return out;
}

const HudBuild* hud_build_for_game(std::string_view game_version) {
  for (const auto& b : hud_builds())
    if (matches_game(b, game_version)) return &b;
  return nullptr;
}

std::optional<std::string> hud_version_for(std::string_view game_version, const std::optional<std::string>& loader) {
  const HudBuild* b = hud_build_for_game(game_version);
  // The loader must be given and be the build's own: game 1.8.9 gives "1.8.9-forge" with Forge,
  // and nothing with Fabric or with no loader.
  if (!b || !loader || *loader != b->loader) return std::nullopt;
  return std::string(b->version);
}

std::string no_hud_reason(std::string_view game_version, const std::optional<std::string>& loader) {
  std::string text = fmt::format("No HUD mod available for {} (loader: {})", game_version, debug_optional(loader));
  // A build that exists for this game version means the loader was the obstacle, so the text names
  // the loader that would fit. It does not check whether the pair fits after all; call it once
  // `hud_version_for` has found nothing.
  if (const HudBuild* b = hud_build_for_game(game_version))
    text += fmt::format(": the HUD build {} is a {} mod", b->version, hud_loader_title(*b));
  return text;
}

std::string hud_files_base() {
  const auto& info = net::endpoint_info(net::Endpoint::MakerFiles);
  // A variable that is set and not empty replaces the whole base, with no "/corvalith-hud" added;
  // an empty one counts as unset.
  if (const char* v = std::getenv(std::string(info.env).c_str()); v && *v)
    return net::base_url(net::Endpoint::MakerFiles);
  return std::string(info.default_base) + "/corvalith-hud";
}

// The name stays the same when a newer build is published, so it cannot tell whether a cached JAR
// is current; only the MD5 can.
std::string hud_jar_name(std::string_view hud_version) {
  return fmt::format("corvalith-hud-{}-latest.jar", hud_version);
}

stdfs::path hud_cache_dir() { return platform::game_data_dir() / "hud-cache"; }

stdfs::path hud_cache_path(std::string_view hud_version) { return hud_cache_dir() / hud_jar_name(hud_version); }

Result<fs::Folder> open_hud_cache() {
  auto dir = fs::Folder::open(platform::game_data_dir(), "hud-cache", true);
  if (!dir) return fail("Failed to create cache directory: {}", dir.error());
  return std::move(dir).value();
}

Result<std::string> hud_md5_url(std::string_view hud_version) { return hud_url(hud_version, "md5"); }
Result<std::string> hud_jar_url(std::string_view hud_version) { return hud_url(hud_version, "jar"); }

Result<std::string> md5_file_hex(const stdfs::path& path) { return net::compute_file_digest(path, net::HashKind::Md5); }

Result<std::string> md5_in_folder(const fs::Folder& dir, std::string_view name) {
  auto fd = dir.open_regular(name);
  if (!fd) return fail("Failed to open file: {}", fd.error());
  net::Digest digest(net::HashKind::Md5);
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is no failure, and the same
    // read is made again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Failed to read file: {}", fs::os_error(errno));
    if (n == 0) break;
    digest.update(buf, static_cast<size_t>(n));
  }
  return digest.finish_hex();
}

Result<std::string> fetch_remote_hud_md5(const net::HttpClient& client, std::string_view hud_version) {
  auto url = hud_md5_url(hud_version);
  if (!url) return fail("Failed to fetch MD5: {}", url.error());
  log::info(kLogTarget, "[HUD Debug] Fetching MD5 from: {}", *url);
  net::HttpRequest request;
  request.url = *url;
  request.timeout = std::chrono::seconds(10);
  request.https_only = true;
  net::HttpReply reply = client.send(request);
  const long status = reply.response.status;
  // Status 0 means that no HTTP answer came at all. The status is judged before `ok()`, so a
  // refusal is reported by its code, and a body that broke off after a good status gets the read
  // error.
  if (status == 0) return fail("Failed to fetch MD5: {}", reply.error ? reply.error->text : "no response");
  log::info(kLogTarget, "[HUD Debug] MD5 response status: {}", net::status_text(status));
  if (status < 200 || status > 299) return fail("MD5 fetch failed with status: {}", net::status_text(status));
  if (!reply.ok()) return fail("Failed to read MD5 response: {}", reply.error->text);
  const std::string& body = reply.response.body;
  // Has to come before the trimming and the token search, which decode the body as UTF-8.
  if (!utf8::valid(body)) return fail("Failed to read MD5 response: {}", "stream did not contain valid UTF-8");
  log::info(kLogTarget, "[HUD Debug] MD5 file content: '{}'", trimmed(body));
  const std::string_view token = first_token(body);
  if (token.empty()) return fail("Invalid MD5 file format");
  // An MD5 has 128 bits, hence 32 hex digits. Only the first token counts, so a file name after
  // the digest does no harm.
  if (token.size() != 32) return fail("Invalid MD5 hash length: {}", token.size());
  if (!hex_digits(token)) return fail("Invalid MD5 hash: {}", fs::debug_quoted_text(token));
  // Digests are compared as plain text later on, so upper-case digits would make an identical file
  // look outdated.
  std::string digest = ascii::to_lower(token);
  log::info(kLogTarget, "[HUD Debug] Remote MD5 hash: {}", digest);
  return digest;
}

Result<bool> ensure_hud_cached(std::string_view hud_version, const std::string& md5) {
  const stdfs::path target = hud_cache_path(hud_version);
  CV_ASSIGN(fs::Folder cache, open_hud_cache());
  const std::string name = hud_jar_name(hud_version);
  // Lets the claim find out whether the cached JAR already has the wanted MD5; a file that is
  // missing or cannot be read counts as not current.
  auto current = [&] {
    auto local = md5_in_folder(cache, name);
    return local && *local == md5;
  };
  // The path only identifies the claim; the file itself is reached through `cache`. The claim
  // lasts until the function returns and so covers both the comparison and the download.
  TargetClaim claim(target, current);
  if (!claim.held()) {
    log::info(kLogTarget, "HUD mod {} was brought up to date by another task", hud_version);
    return false;
  }

  // Starts as true, so that a missing or unreadable cached file leads to a download; only a
  // matching MD5 turns it off.
  bool needed = true;
  if (!cache.stat(name)) {
    log::info(kLogTarget, "[HUD Debug] No cached file, will download");
  } else if (auto local = md5_in_folder(cache, name); !local) {
    log::warn(kLogTarget, "[HUD Debug] Failed to compute local MD5: {}", local.error());
  } else {
    needed = *local != md5;
    log::info(kLogTarget, "[HUD Debug] Local MD5: {}, Remote MD5: {}, Needs update: {}", *local, md5, needed);
    if (needed) log::info(kLogTarget, "HUD mod {} needs update: local={} remote={}", hud_version, *local, md5);
  }
  log::info(kLogTarget, "[HUD Debug] Needs download: {}", needed);
  if (!needed) return false;
  CV_TRY(download_hud_mod(hud_version, cache, md5));
  // True means that this call fetched the JAR; false covers both a copy that was already current
  // and one that another task brought in.
  return true;
}

}  // namespace corvalith::commands::mods
