#include "commands/mods/modrinth.h"

#include <nlohmann/json.hpp>

namespace corvalith::commands::mods {
namespace {

// A list of records under `key`, read element by element; null is refused like any non-list.
template <class T, class F>
std::function<Status(const jr::Node&)> list_into(std::vector<T>& out, F reader) {
  return [&out, reader](const jr::Node& n) -> Status {
    auto list = jr::read_list<T>(n, reader);
    if (!list) return std::move(list).take_error();
    out = std::move(list).value();
    return {};
  };
}

template <class T>
Result<T> parse_with(std::string_view text, Result<T> (*reader)(const jr::Node&)) {
  auto tree = jr::parse(text);
  if (!tree) return Error{tree.error()};
  return reader(**tree);
}

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json strings(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

Result<ModrinthSearchHit> read_search_hit(const jr::Node& n) {
  ModrinthSearchHit h;
  jr::ObjectReader r(n, "struct ModrinthSearchHit");
  r.required("project_id", h.project_id);
  r.required("slug", h.slug);
  r.required("title", h.title);
  r.required("description", h.description);
  r.required("author", h.author);
  r.optional("icon_url", h.icon_url);
  r.required("downloads", h.downloads);
  r.required("versions", h.versions);
  r.defaulted("categories", h.categories);
  CV_TRY(r.finish());
  return h;
}

Result<ModrinthSearchResponse> read_search_response(const jr::Node& n) {
  ModrinthSearchResponse s;
  jr::ObjectReader r(n, "struct ModrinthSearchResponse");
  r.custom("hits", true, list_into(s.hits, read_search_hit));
  r.required("offset", s.offset);
  r.required("limit", s.limit);
  r.required("total_hits", s.total_hits);
  CV_TRY(r.finish());
  return s;
}

Result<ModrinthProject> read_project(const jr::Node& n) {
  ModrinthProject p;
  jr::ObjectReader r(n, "struct ModrinthProject");
  r.required("id", p.id);
  r.required("slug", p.slug);
  r.required("title", p.title);
  r.required("description", p.description);
  r.required("game_versions", p.game_versions);
  r.required("loaders", p.loaders);
  r.optional("icon_url", p.icon_url);
  CV_TRY(r.finish());
  return p;
}

Result<ModrinthHashes> read_hashes(const jr::Node& n) {
  ModrinthHashes h;
  jr::ObjectReader r(n, "struct ModrinthHashes");
  r.optional("sha1", h.sha1);
  r.optional("sha512", h.sha512);
  CV_TRY(r.finish());
  return h;
}

Result<ModrinthFile> read_file(const jr::Node& n) {
  ModrinthFile f;
  jr::ObjectReader r(n, "struct ModrinthFile");
  r.required("url", f.url);
  r.required("filename", f.filename);
  r.required("primary", f.primary);
  r.required("size", f.size);
  // Defaulted rather than optional: the array form may leave it out at the end.
  r.custom_defaulted("hashes", [&f](const jr::Node& v) -> Status {
    if (v.kind == jr::Node::Kind::Null) {
      f.hashes.reset();
      return {};
    }
    CV_ASSIGN(f.hashes, read_hashes(v));
    return {};
  });
  CV_TRY(r.finish());
  return f;
}

Result<ModrinthDependency> read_dependency(const jr::Node& n) {
  ModrinthDependency d;
  jr::ObjectReader r(n, "struct ModrinthDependency");
  r.optional("project_id", d.project_id);
  r.optional("version_id", d.version_id);
  r.required("dependency_type", d.dependency_type);
  CV_TRY(r.finish());
  return d;
}

Result<ModrinthVersion> read_version(const jr::Node& n) {
  ModrinthVersion v;
  jr::ObjectReader r(n, "struct ModrinthVersion");
  r.required("id", v.id);
  r.required("project_id", v.project_id);
  r.required("name", v.name);
  r.required("version_number", v.version_number);
  r.required("game_versions", v.game_versions);
  r.required("loaders", v.loaders);
  r.custom("files", true, list_into(v.files, read_file));
  r.custom_defaulted("dependencies", list_into(v.dependencies, read_dependency));
  r.defaulted("version_type", v.version_type);
  CV_TRY(r.finish());
  return v;
}

Result<std::vector<ModrinthVersion>> read_version_list(const jr::Node& n) {
  return jr::read_list<ModrinthVersion>(n, read_version);
}

Result<ModrinthSearchResponse> parse_search_response(std::string_view text) {
  return parse_with<ModrinthSearchResponse>(text, read_search_response);
}
Result<ModrinthProject> parse_project(std::string_view text) {
  return parse_with<ModrinthProject>(text, read_project);
}
Result<ModrinthVersion> parse_version(std::string_view text) {
  return parse_with<ModrinthVersion>(text, read_version);
}
Result<std::vector<ModrinthVersion>> parse_version_list(std::string_view text) {
  return parse_with<std::vector<ModrinthVersion>>(text, read_version_list);
}

Json to_json(const ModrinthProject& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["slug"] = p.slug;
  j["title"] = p.title;
  j["description"] = p.description;
  j["game_versions"] = strings(p.game_versions);
  j["loaders"] = strings(p.loaders);
  j["icon_url"] = opt(p.icon_url);
  return j;
}

Json to_json(const ModrinthHashes& h) {
  Json j = Json::object();
  j["sha1"] = opt(h.sha1);
  j["sha512"] = opt(h.sha512);
  return j;
}

Json to_json(const ModrinthFile& f) {
  Json j = Json::object();
  j["url"] = f.url;
  j["filename"] = f.filename;
  j["primary"] = f.primary;
  j["size"] = f.size;
  j["hashes"] = f.hashes ? to_json(*f.hashes) : Json(nullptr);
  return j;
}

Json to_json(const ModrinthDependency& d) {
  Json j = Json::object();
  j["project_id"] = opt(d.project_id);
  j["version_id"] = opt(d.version_id);
  j["dependency_type"] = d.dependency_type;
  return j;
}

Json to_json(const ModrinthVersion& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["project_id"] = v.project_id;
  j["name"] = v.name;
  j["version_number"] = v.version_number;
  j["game_versions"] = strings(v.game_versions);
  j["loaders"] = strings(v.loaders);
  Json files = Json::array();
  for (const auto& f : v.files) files.push_back(to_json(f));
  j["files"] = std::move(files);
  Json deps = Json::array();
  for (const auto& d : v.dependencies) deps.push_back(to_json(d));
  j["dependencies"] = std::move(deps);
  j["version_type"] = v.version_type;
  return j;
}

Json to_json(const std::vector<ModrinthVersion>& list) {
  Json a = Json::array();
  for (const auto& v : list) a.push_back(to_json(v));
  return a;
}

}  // namespace corvalith::commands::mods
