/*
 * Answers catalogue questions about mods by combining Modrinth replies with local state. Preset
 * summaries go slug by slug through the global Modrinth cache, and only a miss leads to a request
 * whose result is stored back. Dependency look-ups first settle on one fitting version, then
 * resolve its dependencies to projects and compare these with the profile's records and mods
 * folder. The version check keeps "no" apart from "could not ask": the first is a value, the
 * second an error. Nothing here writes to a profile.
 */
#include "commands/mods/mod_compat.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "commands/loaders/loader_traits.h"
#include "commands/mods/custom_mods.h"
#include "commands/mods/mod_support.h"
#include "commands/mods/modrinth_api.h"
#include "commands/mods/presets.h"
#include "core/log.h"
#include "core/record.h"
#include "core/utf8.h"
#include "net/http_presets.h"
#include "net/json_request.h"

namespace corvalith::commands::mods {

// The unnamed pointer is never read; its type alone selects this overload. The record is a
// function-local static, so it is built once, on the first call, and the returned reference stays
// valid afterwards.
const rec::Record<ModDependencyInfo>& record_of(const ModDependencyInfo*) {
  static const rec::Record<ModDependencyInfo> r(
      "ModDependencyInfo", {
                               rec::required("slug", &ModDependencyInfo::slug),
                               rec::required("name", &ModDependencyInfo::name),
                               rec::required("is_required", &ModDependencyInfo::is_required),
                               rec::required("is_already_installed", &ModDependencyInfo::is_already_installed),
                           });
  return r;
}

Json to_json(const std::vector<ModDependencyInfo>& list) { return rec::write(list); }

Json to_json(const std::map<std::string, ModCompatibility>& summaries) { return rec::write(summaries); }

namespace {

// Counts decoded characters but cuts by bytes, so the cut never lands inside a multi-byte
// sequence. With "aéb" and a count of 2, `i` goes 0, 1, 3 and the result is "aé". A text with
// fewer characters comes back whole.
std::string first_scalars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < s.size(); ++n) {
    size_t len;
    (void)utf8::decode_at(s, i, len);
    i += len;
  }
  return std::string(s.substr(0, i));
}

Result<ModCompatibility> fetch_compatibility(const std::string& slug) {
  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::CatalogueCheck)));
  CV_ASSIGN(ModrinthProject project, net::http_get_json_with_retry<ModrinthProject>(
                                         *client, project_url(slug), fmt::format("Fetch mod {}", slug),
                                         modrinth_retry_options(), parse_project, mod_retry_clock()));
  return compatibility_of(project);
}

}  // namespace

ModCompatibility compatibility_of(const ModrinthProject& project) {
  ModCompatibility c;
  c.slug = project.slug;
  c.name = project.title;
  c.description = first_scalars(project.description, 100);
  c.supported_versions = project.game_versions;
  c.supports_fabric =
      std::find(project.loaders.begin(), project.loaders.end(), loaders::kFabric) != project.loaders.end();
  return c;
}

Result<std::map<std::string, ModCompatibility>> get_mod_compatibility() {
  // The set drops slugs that several presets share, so each is looked up once per call.
  std::set<std::string> slugs;
  for (const auto& p : mod_presets()) slugs.insert(p.mod_slugs.begin(), p.mod_slugs.end());
  log::info(kLogTarget, "Fetching compatibility info for {} mods from Modrinth", slugs.size());

  std::map<std::string, ModCompatibility> answer;
  size_t failed = 0;
  for (const std::string& slug : slugs) {
    // Taken anew on each turn, since a miss moves the previous copy into the global store below.
    ModrinthCache cache = modrinth_cache_get_global();
    if (auto cached = get_cached_compatibility(cache, slug)) {
      log::debug(kLogTarget, "Using cached compatibility data for {}", slug);
      answer.insert_or_assign(slug, std::move(*cached));
      continue;
    }
    auto summary = fetch_compatibility(slug);
    if (!summary) {
      log::warn(kLogTarget, "Failed to fetch mod {}: {}", slug, summary.error());
      ++failed;
      continue;
    }
    // The cache entry and the log line both read the summary, so they must come before the move
    // into `answer`.
    put_cached_compatibility(cache, slug, *summary);
    modrinth_cache_store_global(std::move(cache));
    log::info(kLogTarget, "Mod {}: {} versions supported, fabric={}", slug, summary->supported_versions.size(),
              summary->supports_fabric);
    answer.insert_or_assign(slug, std::move(summary).value());
  }
  // One success is enough for a result: with 12 slugs and 11 failures the map holds one entry.
  // With no preset slugs at all, `failed` stays 0 and the empty map is a valid answer.
  if (answer.empty() && failed > 0)
    return fail("Failed to fetch mod data from Modrinth. Please check your internet connection.");
  log::info(kLogTarget, "Fetched {} mods successfully, {} failed", answer.size(), failed);
  return answer;
}

Result<std::vector<ModDependencyInfo>> get_mod_dependencies(const std::string& slug,
                                                            const std::string& minecraft_version,
                                                            const std::string& profile_id,
                                                            const std::optional<std::string>& mod_loader) {
  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::ModDependencies)));
  CV_ASSIGN(auto version,
            fetch_compatible_mod_version(*client, slug, minecraft_version, loaders::modrinth_loader(mod_loader)));
  // A failed look-up has already returned above; here the look-up worked but found nothing that
  // fits.
  if (!version) return fail("No compatible version found for {}", slug);

  const std::vector<CustomModInfo> records = get_profile_custom_mods(profile_id);
  // What the page shows as installed is a file of the mods folder itself, never through a link.
  const auto mods = open_profile_mods(profile_id, false);
  // Lives for this call only and spares a second request when a project or version is listed
  // twice.
  std::map<std::string, ProjectSummary> memo;
  std::vector<ModDependencyInfo> out;
  for (const auto& dep : version->dependencies) {
    const bool required = dep.dependency_type == "required";
    // Other kinds, such as "incompatible" or "embedded", are not something to install and are
    // skipped.
    if (!required && dep.dependency_type != "optional") continue;
    // The prefix keeps a project id and a version id with the same text apart. A dependency with
    // neither id has no key and bypasses the memo.
    std::optional<std::string> key;
    if (dep.project_id)
      key = "project:" + *dep.project_id;
    else if (dep.version_id)
      key = "version:" + *dep.version_id;
    std::optional<ProjectSummary> summary;
    if (key && memo.count(*key)) {
      summary = memo.at(*key);
    } else {
      summary = resolve_dependency_project(*client, dep);
      if (summary && key) memo.emplace(*key, *summary);
    }
    // An unresolved dependency is left out and the rest of the list still goes back to the caller.
    if (!summary) continue;
    // A record alone is not enough: it must match by slug or Modrinth id, and its file must be in
    // the opened folder. If the folder can't be opened, everything counts as not installed.
    bool installed =
        mods && std::any_of(records.begin(), records.end(), [&](const CustomModInfo& m) {
          return (m.slug == summary->slug || (m.modrinth_id && *m.modrinth_id == summary->id)) && mod_file_in(*mods, m);
        });
    // Catches a mod that is in the folder without a matching record, going by the slug.
    if (!installed && mods) installed = is_mod_installed(*mods, summary->slug);
    out.push_back({summary->slug, summary->title, required, installed});
  }
  return out;
}

Result<bool> check_mod_version_support(const std::string& slug, const std::string& minecraft_version) {
  const std::string url = version_list_url(slug, loaders::kFabric, minecraft_version);
  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::Catalogue)));
  net::HttpReply reply = client->get(url);
  const long status = reply.response.status;
  // Status 0 means no HTTP reply arrived. This and the unavailable statuses must be handled before
  // the range check below, which would turn them into a plain "no".
  if (status == 0) return fail("Failed to check mod support: {}", reply.error ? reply.error->text : "no response");
  if (modrinth_unavailable_status(status)) return fail("Failed to check mod support: {}", modrinth_unavailable(status));
  if (status < 200 || status > 299) return false;
  // A body cut short is a failed request, not an answer.
  if (!reply.ok()) return fail("Failed to check mod support: {}", reply.error->text);
  auto list = parse_json(reply.response.body);
  if (!list || !list->is_array()) return false;
  // `[]` gives false; a single listed version gives true, as the address already narrows the list
  // to Fabric and this game version.
  return !list->empty();
}

}  // namespace corvalith::commands::mods
