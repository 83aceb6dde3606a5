/*
 * Asks Modrinth about projects and versions and sorts each answer into a value, a "none" or an
 * error. The address builders feed the look-ups, which check the reply in a fixed order: no
 * answer, service unavailable, other statuses, transfer error, then the body. The version look-up
 * tries the cache first and stores what it fetches, while the project and dependency look-ups
 * always go to the network. Apart from that cache, the one piece of state kept between calls is
 * the shared installation client.
 */
#include "commands/mods/modrinth_api.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "commands/mods/mod_support.h"
#include "commands/mods/modrinth_cache.h"
#include "core/log.h"
#include "net/endpoints.h"
#include "net/http_presets.h"

namespace corvalith::commands::mods {

namespace {

// ["text"] as JSON, so a quote or backslash in the value cannot change the list.
std::string one_item_list(std::string_view value) {
  // The value becomes one JSON string in a list, so fabric gives ["fabric"], the form Modrinth
  // expects for its loaders and game_versions parameters.
  Json list = Json::array();
  list.push_back(std::string(value));
  return to_compact(list);
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string modrinth_api_base() { return net::url(net::Endpoint::ModrinthApi, "/v2"); }

Result<std::shared_ptr<const net::HttpClient>> installation_client() {
  static std::mutex mutex;
  static std::shared_ptr<const net::HttpClient> client;  // guarded by mutex
  // The lock is held while the client is built, so tasks that arrive together on the first call
  // wait and then share one client. The static is set only after a successful build.
  std::lock_guard lock(mutex);
  if (!client) {
    CV_ASSIGN(auto built, net::build_http_client(net::client_preset(net::ClientPreset::Catalogue)));
    client = std::move(built);
  }
  return client;
}

std::string project_url(std::string_view slug_or_id) {
  return fmt::format("{}/project/{}", modrinth_api_base(), net::percent_encode(slug_or_id));
}

std::string version_url(std::string_view version_id) {
  return fmt::format("{}/version/{}", modrinth_api_base(), net::percent_encode(version_id));
}

std::string version_list_url(std::string_view slug, std::string_view loader, std::string_view game_version) {
  return fmt::format("{}/project/{}/version?loaders={}&game_versions={}", modrinth_api_base(),
                     net::percent_encode(slug), net::percent_encode(one_item_list(loader)),
                     net::percent_encode(one_item_list(game_version)));
}

net::JsonRetryOptions modrinth_retry_options() {
  net::JsonRetryOptions o;
  o.max_retries = 3;
  o.pace_first_request = true;
  o.long_regional_delays = false;
  o.detect_network_filter = false;
  return o;
}

// There is no upper bound, so a non-standard status such as 600 also counts as unavailable.
bool modrinth_unavailable_status(long status) { return status == 429 || status >= 500; }

std::string modrinth_unavailable(long status) {
  return fmt::format("Modrinth is unavailable (HTTP {})", net::status_text(status));
}

Result<ProjectSummary> fetch_modrinth_project(const net::HttpClient& client, std::string_view slug_or_id) {
  net::HttpReply reply = client.get(project_url(slug_or_id));
  const long status = reply.response.status;
  if (status == 0) return fail("Failed to fetch project: {}", reply.error ? reply.error->text : "no response");
  // This must come before the general status test, or a 429 or 503 would be reported as a project
  // that does not exist.
  if (modrinth_unavailable_status(status)) return fail("Failed to fetch project: {}", modrinth_unavailable(status));
  if (!success(status)) return fail("Project not found: {}", slug_or_id);
  if (!reply.ok()) return fail("Failed to parse project: {}", reply.error->text);
  auto project = parse_project(reply.response.body);
  if (!project) return fail("Failed to parse project: {}", kBodyDecodeError);
  return ProjectSummary{project->id, project->slug, project->title, project->icon_url};
}

// A project id decides alone: if its look-up fails, the version id is not tried. Going through the
// version id takes two requests, one for the version and one for the project it belongs to.
std::optional<ProjectSummary> resolve_dependency_project(const net::HttpClient& client, const ModrinthDependency& dep) {
  auto summary_of = [&](const std::string& id) -> std::optional<ProjectSummary> {
    auto p = fetch_modrinth_project(client, id);
    if (!p) return std::nullopt;
    return std::move(p).value();
  };
  if (dep.project_id) return summary_of(*dep.project_id);
  if (!dep.version_id) return std::nullopt;
  net::HttpReply reply = client.get(version_url(*dep.version_id));
  if (!reply.ok() || !success(reply.response.status)) return std::nullopt;
  auto version = parse_version(reply.response.body);
  if (!version) return std::nullopt;
  return summary_of(version->project_id);
}

// The pointer leads into the caller's list and is valid only while that list lives unchanged. For
// beta, release, release it gives the second entry, so list order decides between releases.
const ModrinthVersion* choose_release(const std::vector<ModrinthVersion>& list) {
  for (const auto& v : list)
    if (v.version_type == "release") return &v;
  return list.empty() ? nullptr : &list.front();
}

// As with choose_release, the result points into the argument, so the version must outlive it.
const ModrinthFile* primary_file(const ModrinthVersion& version) {
  for (const auto& f : version.files)
    if (f.primary) return &f;
  return version.files.empty() ? nullptr : &version.files.front();
}

Result<std::optional<ModrinthVersion>> fetch_compatible_mod_version(const net::HttpClient& client,
                                                                    std::string_view slug,
                                                                    std::string_view game_version,
                                                                    std::string_view loader) {
  ModrinthCache cache = modrinth_cache_get_global();
  // The list is known not to be empty, so choose_release cannot give nullptr here. The chosen
  // version is copied out because the pointer leads into the local cached list.
  if (auto cached = get_cached_versions(cache, slug, game_version, loader); cached && !cached->empty())
    return std::optional<ModrinthVersion>(*choose_release(*cached));

  net::HttpReply reply = client.get(version_list_url(slug, loader, game_version));
  const long status = reply.response.status;
  if (status == 0)
    return fail("Failed to fetch versions of {}: {}", slug, reply.error ? reply.error->text : "no response");
  // A 429 is also a 4xx, so it must be caught before the next test, which would take it for a firm
  // "no such version".
  if (modrinth_unavailable_status(status))
    return fail("Failed to fetch versions of {}: {}", slug, modrinth_unavailable(status));
  // Modrinth's own answer to the question: it knows no such version.
  if (status >= 400 && status <= 499) return std::optional<ModrinthVersion>{};
  // What reaches this line outside 2xx is neither 4xx nor 5xx, for example a 304.
  if (!success(status)) return fail("Failed to fetch versions of {}: HTTP {}", slug, net::status_text(status));
  if (!reply.ok()) return fail("Failed to fetch versions of {}: {}", slug, reply.error->text);
  auto list = parse_version_list(reply.response.body);
  if (!list) return fail("Failed to parse versions of {}: {}", slug, kBodyDecodeError);
  // An empty list returns before the cache is touched, so the next call for the same mod asks
  // Modrinth again.
  if (list->empty()) return std::optional<ModrinthVersion>{};

  // The choice is copied before the list is moved into the cache, since the pointer from
  // choose_release leads into that list.
  ModrinthVersion chosen = *choose_release(*list);
  put_cached_versions(cache, slug, game_version, loader, std::move(list).value());
  modrinth_cache_store_global(std::move(cache));
  if (chosen.version_type != "release")
    log::warn(kLogTarget, "No release version of {} for MC {}, falling back to {} ({})", slug, game_version,
              chosen.version_number, chosen.version_type);
  return std::optional<ModrinthVersion>(std::move(chosen));
}

}  // namespace corvalith::commands::mods
