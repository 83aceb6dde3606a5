// What the loader installations share: the log target, the retry clock (tests shorten it),
// the per-installation lock, reading an installer from memory, checked installer downloads,
// Maven coordinates, the version JSON writer and the short names of the file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/result.h"
#include "net/checksum.h"
#include "net/http.h"

namespace corvalith::commands::loaders {

inline constexpr std::string_view kLogTarget = "corvalith_lib::commands::mods";

// The waits of the loaders' retrying requests and download batches. Real time by default.
net::RetryClock loader_retry_clock();
void set_loader_retry_clock(net::RetryClock clock);

// Held for the whole of one installation of `loader` for `minecraft_version`: a second
// installation of the same pair waits for the first, so the two never write the same files.
// Different pairs do not wait for each other.
class InstallLock {
 public:
  InstallLock(std::string_view loader, std::string_view minecraft_version);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

 private:
  std::string key_;
};

// How a GET of an installer or document failed: no usable answer, or its body could not be
// read. The text is the cause as the caller words it after its own prefix.
struct FetchError {
  enum Kind { Request, Body } kind = Request;
  std::string cause;
};
// The body of a 2xx answer. A status outside 200..299 is a Request failure "HTTP 404 Not Found".
std::variant<std::string, FetchError> fetch_body(const net::HttpClient& client, const std::string& url);

// The digest a Maven repository publishes beside an artifact: "<url>.sha256", else
// "<url>.sha1". Fails when neither answers a digest of the right form.
Result<net::ExpectedHash> published_digest(const net::HttpClient& client, const std::string& artifact_url);
// Checks bytes held in memory against a digest (the check_digest messages).
Status check_bytes(std::string_view bytes, const net::ExpectedHash& expected);

// An installer JAR, read whole and checked against its published digest before anyone reads
// or runs it: "Failed to download {what} installer: {}", "Failed to read {what} installer: {}",
// "Failed to verify {what} installer: {}".
Result<std::string> fetch_checked_installer(const net::HttpClient& client, const std::string& url,
                                            std::string_view what);

// One entry of a ZIP archive held in memory, of at most `max_bytes` (a larger one fails with
// "the archive unpacks to more than {}" before the memory is taken).
struct ZipEntryError {
  bool opened = false;  // false: not a readable ZIP archive at all
  std::string cause;
};
inline constexpr uint64_t kMaxInstallerDocument = 8u << 20;  // install_profile.json is a few KiB
std::variant<std::string, ZipEntryError> read_zip_entry(std::string_view archive, std::string_view entry,
                                                        uint64_t max_bytes = kMaxInstallerDocument);

// A Maven coordinate group:artifact:version[:more...]; none with fewer than three parts.
struct MavenCoordinate {
  std::string group, artifact, version;
  std::string group_path() const;  // dots become "/"
};
std::optional<MavenCoordinate> split_coordinate(std::string_view name);

// A free-form document as a version JSON: pretty, two spaces, keys in ascending byte order;
// written atomically. `serialize_error`/`write_error` are the callers' templates ("{}").
Status write_version_json(const std::filesystem::path& path, const Value& document, std::string_view serialize_error,
                          std::string_view write_error);

// The file helpers the installers call by their short names.
using fs::copy_file_into_place;
using fs::path_exists;
using log::debug_optional;

}  // namespace corvalith::commands::loaders
