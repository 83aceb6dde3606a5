// Modrinth's API as the mod commands ask it: the addresses, and the three look-ups that the
// catalogue installation, the dependency listing and the preset installation stand on.
//
// Every look-up sends one GET on the client that its caller built and passes in (the caller
// chooses the time limits; every client carries the browser-like User-Agent); nothing here
// retries or paces. The only shared state touched is the Modrinth cache, through its copy and
// store (modrinth_cache.h). Safe to call from any number of tasks at once.
//
// Errors keep their kind: a 429 or 5xx answer is "Modrinth is unavailable", a request that
// got no answer names the client's error, and only Modrinth's own "no such thing" answers
// (404 and the other 4xx) count as "not found" or "no version".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/mods/modrinth.h"
#include "core/result.h"
#include "net/http.h"
#include "net/json_request.h"

namespace corvalith::commands::mods {

// The API base, version 2: the ModrinthApi endpoint followed by "/v2", no trailing slash.
std::string modrinth_api_base();

// The client of the catalogue and preset installations (30 s in all, 15 s to connect, idle
// connections kept 60 s, at most 10 per host, HTTP/1.1 only), kept for the process so that its
// connections and TLS sessions serve the next installation too. "Failed to create HTTP
// client: {}" when it cannot be built; the next call tries again.
Result<std::shared_ptr<const net::HttpClient>> installation_client();

// Addresses. Every argument is percent-encoded; the query lists are JSON texts (escaped as
// JSON) that are then percent-encoded.
std::string project_url(std::string_view slug_or_id);
std::string version_url(std::string_view version_id);
// {base}/project/{slug}/version?loaders=["{loader}"]&game_versions=["{game version}"]
std::string version_list_url(std::string_view slug, std::string_view loader, std::string_view game_version);

// The retrying request's options for the compatibility and preset look-ups: 3 retries after
// the first attempt, the 150 ms pause first, the short delays, no test for an HTML answer.
net::JsonRetryOptions modrinth_retry_options();

// The text a JSON body that is not the record gives (the reader's own message is not shown).
inline constexpr std::string_view kBodyDecodeError = "error decoding response body";

// 429 and 5xx: Modrinth (or what stands in front of it) could not answer now.
bool modrinth_unavailable_status(long status);
// "Modrinth is unavailable (HTTP 503 Service Unavailable)"
std::string modrinth_unavailable(long status);

// What the project look-up gives of a project.
struct ProjectSummary {
  std::string id;
  std::string slug;
  std::string title;
  std::optional<std::string> icon_url;
};

// "Failed to fetch project: {}" (no answer, or Modrinth unavailable), "Project not found: {}"
// (a 4xx other than 429, with the text as passed), "Failed to parse project: {}".
Result<ProjectSummary> fetch_modrinth_project(const net::HttpClient& client, std::string_view slug_or_id);

// The project a dependency points to: through its project id, else through the version it
// names; none on any failure or without either id (nothing logged).
std::optional<ProjectSummary> resolve_dependency_project(const net::HttpClient& client, const ModrinthDependency& dep);

// The first version whose `version_type` is exactly "release", else the first; nullptr for an
// empty list.
const ModrinthVersion* choose_release(const std::vector<ModrinthVersion>& list);
// The first file marked primary, else the first file; nullptr when the version has none.
const ModrinthFile* primary_file(const ModrinthVersion& version);

// The version of a mod for one game version and loader, the cached list (younger than an
// hour, not empty) first. None: Modrinth lists no such version (an empty list, or a 4xx other
// than 429 for the question). An error: the question could not be answered ("Failed to fetch
// versions of {}: {}" or "Failed to parse versions of {}: {}"); nothing is cached then.
// A list fetched and not empty is stored in the cache whole.
Result<std::optional<ModrinthVersion>> fetch_compatible_mod_version(const net::HttpClient& client,
                                                                    std::string_view slug,
                                                                    std::string_view game_version,
                                                                    std::string_view loader);

}  // namespace corvalith::commands::mods
