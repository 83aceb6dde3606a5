/*
 * Builds one Modrinth search request, sends it and turns the answer into results for the caller.
 * The loader name and game version go both into the search facets and into the cache look-up, so
 * the two ask the same question. After the reply passes the status and parse checks, one pass over
 * the hits joins each with the cached version list for its slug and moves its text into a result.
 * A failure before that pass ends the search with an error and no partial list.
 */
#include "commands/mods/mod_search.h"

#include <algorithm>

#include "commands/loaders/loader_traits.h"
#include "commands/mods/mod_support.h"
#include "commands/mods/modrinth_api.h"
#include "commands/mods/modrinth_cache.h"
#include "core/log.h"
#include "core/record.h"
#include "net/http.h"
#include "net/http_presets.h"

namespace corvalith::commands::mods {

// The pointer parameter is unnamed because only its type matters: it picks the overload. The
// record is a function static, built on the first call and shared by later ones, so the returned
// reference stays valid.
const rec::Record<ModSearchResult>& record_of(const ModSearchResult*) {
  static const rec::Record<ModSearchResult> r(
      "ModSearchResult", {
                             rec::required("project_id", &ModSearchResult::project_id),
                             rec::required("slug", &ModSearchResult::slug),
                             rec::required("title", &ModSearchResult::title),
                             rec::required("description", &ModSearchResult::description),
                             rec::required("author", &ModSearchResult::author),
                             rec::optional("icon_url", &ModSearchResult::icon_url),
                             rec::required("downloads", &ModSearchResult::downloads),
                             rec::required("categories", &ModSearchResult::categories),
                             rec::optional("compatible_version", &ModSearchResult::compatible_version),
                             rec::required("is_compatible", &ModSearchResult::is_compatible),
                         });
  return r;
}

Json to_json(const std::vector<ModSearchResult>& results) { return rec::write(results); }

namespace {

// Both the address and the cache look-up take the loader from here, so an absent loader means the
// same in both.
std::string effective_loader(const std::optional<std::string>& loader) { return loaders::modrinth_loader(loader); }

// [["project_type:mod"],["categories:<loader>"],["versions:<game version>"]], written as JSON so
// that no value can break out of its string.
std::string facets_text(std::string_view loader, std::string_view minecraft_version) {
  Json facets = Json::array();
  // Each facet gets an inner array of its own because Modrinth joins the outer entries with AND
  // and the entries inside one array with OR. In a single shared array, a hit would need to match
  // just one of them.
  auto group = [&](std::string facet) { facets.push_back(Json::array({std::move(facet)})); };
  group("project_type:mod");
  // A loader with an empty search category adds no group, so the search is then narrowed by
  // project type and game version alone.
  if (const auto category = loaders::search_category(loader); !category.empty()) group(std::string(category));
  group("versions:" + std::string(minecraft_version));
  return to_compact(facets);
}

}  // namespace

std::string search_url(std::string_view query, std::string_view minecraft_version,
                       const std::optional<std::string>& loader, std::optional<uint64_t> limit,
                       std::optional<uint64_t> offset) {
  // A limit of 250 becomes 100, an absent one becomes 20, and an explicit 0 is passed on as 0.
  const uint64_t wire_limit = limit ? std::min<uint64_t>(*limit, 100) : 20;
  return fmt::format("{}/search?query={}&facets={}&limit={}&offset={}&index=downloads", modrinth_api_base(),
                     net::percent_encode(query),
                     net::percent_encode(facets_text(effective_loader(loader), minecraft_version)), wire_limit,
                     offset.value_or(0));
}

Result<std::vector<ModSearchResult>> search_modrinth_mods(const std::string& query,
                                                          const std::string& minecraft_version,
                                                          const std::optional<std::string>& loader,
                                                          std::optional<uint64_t> limit,
                                                          std::optional<uint64_t> offset) {
  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::ModSearch)));

  const std::string loader_name = effective_loader(loader);
  const std::string url = search_url(query, minecraft_version, loader, limit, offset);
  log::info(kLogTarget, "Searching Modrinth: {}", log::cut(url));
  net::HttpReply reply = client->get(url);
  const long status = reply.response.status;
  // Status 0 means that no HTTP answer came, so it is tested before the range check, which would
  // otherwise report it as an HTTP failure.
  if (status == 0) return fail("Failed to search Modrinth: {}", reply.error ? reply.error->text : "no response");
  if (status < 200 || status > 299) return fail("Search failed: HTTP {}", net::status_text(status));
  // A reply can have a 2xx status and still carry an error, so the body is parsed only after this
  // test.
  if (!reply.ok()) return fail("Failed to parse search results: {}", reply.error->text);
  auto page = parse_search_response(reply.response.body);
  if (!page) return fail("Failed to parse search results: {}", kBodyDecodeError);
  // The number logged is the total for the query, not the size of this page: with 500 matches and
  // a limit of 20, it says 500.
  log::info(kLogTarget, "Found {} mods for query '{}'", page->total_hits, log::cut(query));

  // The cache is fetched once, after the request, so all hits of the page are judged against the
  // same state.
  const ModrinthCache cache = modrinth_cache_get_global();
  std::vector<ModSearchResult> out;
  out.reserve(page->hits.size());
  for (auto& hit : page->hits) {
    ModSearchResult r;
    // The look-up needs hit.slug, so it must stay above the moves below, which empty the hit's
    // strings.
    auto cached = get_cached_versions(cache, hit.slug, minecraft_version, loader_name);
    // An empty cached list counts as no list, which also keeps front() valid. The first entry is
    // taken whatever its version_type.
    if (cached && !cached->empty()) {
      r.is_compatible = true;
      r.compatible_version = std::move(cached->front());
    } else {
      // This fallback compares the game version as exact text, so "1.20" does not match "1.20.1".
      // It leaves compatible_version empty, so a result can be compatible without naming a
      // version.
      r.is_compatible = std::find(hit.versions.begin(), hit.versions.end(), minecraft_version) != hit.versions.end();
    }
    r.project_id = std::move(hit.project_id);
    r.slug = std::move(hit.slug);
    r.title = std::move(hit.title);
    r.description = std::move(hit.description);
    r.author = std::move(hit.author);
    r.icon_url = std::move(hit.icon_url);
    r.downloads = hit.downloads;
    r.categories = std::move(hit.categories);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace corvalith::commands::mods
