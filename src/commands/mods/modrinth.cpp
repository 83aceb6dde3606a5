/*
 * Maps Modrinth's JSON to the structs and back through one field list per struct. The parse
 * functions and the writers hold no field knowledge of their own: they hand over to the generic
 * record code, which works from the lists returned by the record_of overloads. Nested structs,
 * such as the files inside a version, have lists of their own. A change to a field list therefore
 * changes what is accepted and, for types that are also written, what is produced.
 */
#include "commands/mods/modrinth.h"

#include "core/record.h"

namespace corvalith::commands::mods {

// The unnamed pointer only selects the overload by type. The static list is built on the first
// call, and C++ makes that initialisation happen once even when several threads arrive together.
// Of the two lists in a hit, versions must be present because the search falls back on it to judge
// compatibility, while a hit without categories is still accepted.
const rec::Record<ModrinthSearchHit>& record_of(const ModrinthSearchHit*) {
  static const rec::Record<ModrinthSearchHit> r("ModrinthSearchHit",
                                                {
                                                    rec::required("project_id", &ModrinthSearchHit::project_id),
                                                    rec::required("slug", &ModrinthSearchHit::slug),
                                                    rec::required("title", &ModrinthSearchHit::title),
                                                    rec::required("description", &ModrinthSearchHit::description),
                                                    rec::required("author", &ModrinthSearchHit::author),
                                                    rec::optional("icon_url", &ModrinthSearchHit::icon_url),
                                                    rec::required("downloads", &ModrinthSearchHit::downloads),
                                                    rec::required("versions", &ModrinthSearchHit::versions),
                                                    rec::defaulted("categories", &ModrinthSearchHit::categories),
                                                });
  return r;
}

// The paging numbers are required along with the hits, so an answer that lacks total_hits is
// refused even when its hits are complete.
const rec::Record<ModrinthSearchResponse>& record_of(const ModrinthSearchResponse*) {
  static const rec::Record<ModrinthSearchResponse> r(
      "ModrinthSearchResponse", {
                                    rec::required("hits", &ModrinthSearchResponse::hits),
                                    rec::required("offset", &ModrinthSearchResponse::offset),
                                    rec::required("limit", &ModrinthSearchResponse::limit),
                                    rec::required("total_hits", &ModrinthSearchResponse::total_hits),
                                });
  return r;
}

// Only the icon may be absent here. The project look-up passes on just the id, slug, title and
// icon, yet a reply without game_versions or loaders still fails to parse.
const rec::Record<ModrinthProject>& record_of(const ModrinthProject*) {
  static const rec::Record<ModrinthProject> r("ModrinthProject",
                                              {
                                                  rec::required("id", &ModrinthProject::id),
                                                  rec::required("slug", &ModrinthProject::slug),
                                                  rec::required("title", &ModrinthProject::title),
                                                  rec::required("description", &ModrinthProject::description),
                                                  rec::required("game_versions", &ModrinthProject::game_versions),
                                                  rec::required("loaders", &ModrinthProject::loaders),
                                                  rec::optional("icon_url", &ModrinthProject::icon_url),
                                              });
  return r;
}

// Either hash may be missing, so code that holds a ModrinthHashes must still test the one it
// wants.
const rec::Record<ModrinthHashes>& record_of(const ModrinthHashes*) {
  static const rec::Record<ModrinthHashes> r("ModrinthHashes", {
                                                                   rec::optional("sha1", &ModrinthHashes::sha1),
                                                                   rec::optional("sha512", &ModrinthHashes::sha512),
                                                               });
  return r;
}

// The primary flag is required because primary_file chooses by it; when no file has it set, that
// function takes the first file.
const rec::Record<ModrinthFile>& record_of(const ModrinthFile*) {
  static const rec::Record<ModrinthFile> r(
      "ModrinthFile", {
                          rec::required("url", &ModrinthFile::url),
                          rec::required("filename", &ModrinthFile::filename),
                          rec::required("primary", &ModrinthFile::primary),
                          rec::required("size", &ModrinthFile::size),
                          // Defaulted rather than optional: the array form may leave it out at the end.
                          rec::defaulted("hashes", &ModrinthFile::hashes),
                      });
  return r;
}

// Both ids are optional, since a dependency may name a project, a version or neither.
// resolve_dependency_project tries the project id first, then the version id, and gives nothing
// when both are absent.
const rec::Record<ModrinthDependency>& record_of(const ModrinthDependency*) {
  static const rec::Record<ModrinthDependency> r(
      "ModrinthDependency", {
                                rec::optional("project_id", &ModrinthDependency::project_id),
                                rec::optional("version_id", &ModrinthDependency::version_id),
                                rec::required("dependency_type", &ModrinthDependency::dependency_type),
                            });
  return r;
}

// The order of the entries matters: it is the order of the keys written and of the values in the
// array form, so the two defaulted fields stand at the end. A version without version_type keeps
// the struct's "release", and choose_release then treats it as a release. One without dependencies
// gets an empty list.
const rec::Record<ModrinthVersion>& record_of(const ModrinthVersion*) {
  static const rec::Record<ModrinthVersion> r("ModrinthVersion",
                                              {
                                                  rec::required("id", &ModrinthVersion::id),
                                                  rec::required("project_id", &ModrinthVersion::project_id),
                                                  rec::required("name", &ModrinthVersion::name),
                                                  rec::required("version_number", &ModrinthVersion::version_number),
                                                  rec::required("game_versions", &ModrinthVersion::game_versions),
                                                  rec::required("loaders", &ModrinthVersion::loaders),
                                                  rec::required("files", &ModrinthVersion::files),
                                                  rec::defaulted("dependencies", &ModrinthVersion::dependencies),
                                                  rec::defaulted("version_type", &ModrinthVersion::version_type),
                                              });
  return r;
}

// One faulty hit fails the whole page: if the third of 20 hits has no slug, the caller gets an
// error and not the other 19.
Result<ModrinthSearchResponse> parse_search_response(std::string_view text) {
  return rec::parse<ModrinthSearchResponse>(text);
}
Result<ModrinthProject> parse_project(std::string_view text) { return rec::parse<ModrinthProject>(text); }
Result<ModrinthVersion> parse_version(std::string_view text) { return rec::parse<ModrinthVersion>(text); }
// The top level must be a list here, not a single version. An empty list is a valid result, which
// fetch_compatible_mod_version reads as no matching version rather than as an error.
Result<std::vector<ModrinthVersion>> parse_version_list(std::string_view text) {
  return rec::parse<std::vector<ModrinthVersion>>(text);
}

// Writers exist for projects, versions and the parts of a version. The search hit and search
// response have none, as they are only read; search results for the caller are written from
// ModSearchResult instead.
Json to_json(const ModrinthProject& p) { return rec::write(p); }
Json to_json(const ModrinthHashes& h) { return rec::write(h); }
Json to_json(const ModrinthFile& f) { return rec::write(f); }
Json to_json(const ModrinthDependency& d) { return rec::write(d); }
Json to_json(const ModrinthVersion& v) { return rec::write(v); }
Json to_json(const std::vector<ModrinthVersion>& list) { return rec::write(list); }

}  // namespace corvalith::commands::mods
