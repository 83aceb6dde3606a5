// The self-update plugin's work: asking the feed for a release, downloading the package,
// checking its signature and installing it. Settings are passed in; nothing here reads the
// built-in configuration or talks to the page.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "net/http.h"
#include "shell/updater/semver.h"

namespace corvalith::shell::updater {

struct Settings {
  std::vector<std::string> endpoints;  // templates with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // Base64 of a minisign public key file
  std::string current_version;
  std::string target;  // operating system name, "linux"
  std::string arch;    // "x86_64"
  // Whole-request limit; none means no limit of the updater's own (the page has its own).
  std::optional<std::chrono::milliseconds> timeout;
  std::vector<net::Header> headers;  // added to the feed request
};

struct PlatformEntry {
  std::string url;
  std::string signature;
};

// The feed's answer, read strictly.
struct RemoteRelease {
  SemVer version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as RFC 3339, normalised to UTC
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url, signature;  // the flat form, without `platforms`
};

// Fails with the reader's text, "invalid value for `pub_date`: {}" or the flat form's
// "the `url` field was not set on the updater response" (and the same for `signature`).
Result<RemoteRelease> read_release(const jr::Node& manifest);

// An update found by the check.
struct Offer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  Json raw_json;
  std::string download_url;
  std::string signature;
};

// The address with its placeholders filled in, plain and percent-encoded.
std::string fill_endpoint(std::string_view templ, const Settings& s);

// The feed check: an offer when the release is newer than the running version, nullopt for
// "no update" (204, an equal or older version), or the error text.
Result<std::optional<Offer>> check(const Settings& s);

// One download event: {"event":"Started","data":{"contentLength":N}}, "Progress" with
// `chunkLength`, "Finished".
using EventSink = std::function<void(const Json& event)>;

struct DownloadOptions {
  std::optional<std::chrono::milliseconds> timeout;
  std::vector<net::Header> headers;
};

// Downloads the whole package into memory, reporting events in order.
Result<std::string> download(const Offer& offer, const DownloadOptions& options, const EventSink& on_event);

// Verifies the package against the key, and only then hands it to the platform's installer
// for `program`. Nothing is written when the verification fails.
Status install(const Offer& offer, std::string_view package, std::string_view pubkey,
               const std::filesystem::path& program, const std::vector<std::string>& program_args);

}  // namespace corvalith::shell::updater
