/*
 * Turns the JSON text of a version file or an asset index into typed structs and writes version
 * structs back to JSON. Parsing first gives a tree of jr::Node; one reader per struct then walks
 * it, nested readers being bound to their fields through required_into and optional_into. An error
 * at any depth is handed up through the enclosing readers, so a caller gets a whole struct or an
 * error, not a half-filled one. The writing side spells an absent optional value as null, which
 * optional_into reads back as none.
 */
#include "commands/downloader/version_model.h"

#include <nlohmann/json.hpp>

namespace corvalith::commands::downloader {

using jr::Node;

// Order counts: both members are lists, so the same arguments in another sequence compare unequal.
bool Arguments::operator==(const Arguments& o) const { return game == o.game && jvm == o.jvm; }

namespace {

// Gives a Status, so a reader with another result type has to take the error out of it, as
// read_map does.
Status invalid_type(const Node& n, std::string_view expected) {
  return Error{jr::at(n, fmt::format("invalid type: {}, expected {}", jr::describe(n), expected))};
}

// Raw values keep their object keys sorted; a key repeated inside one object keeps its
// last value. Too deep a value fails with "recursion limit exceeded".
Result<Value> raw_value(const Node& n) {
  CV_ASSIGN(Json j, jr::read_json(n));
  return Value(j);
}

// Elements stay raw, so a plain string and an object with rules are both accepted without a check
// of their shape.
Result<std::vector<Value>> read_raw_list(const Node& n) {
  return jr::read_list<Value>(n, raw_value);
}

// A map whose keys are free: a repeated key keeps its last value.
template <class T, class F>
Result<std::map<std::string, T>> read_map(const Node& n, F&& elem) {
  // Null is refused here like any other non-object; it only means "none" where optional_into wraps
  // this reader and catches it first.
  if (n.kind != Node::Kind::Object) {
    auto st = invalid_type(n, "a map");
    return std::move(st).take_error();
  }
  CV_TRY(jr::enter(n));
  std::map<std::string, T> out;
  for (const auto& m : n.members) {
    // Every member is read, even one that a later duplicate replaces, so a malformed first "a"
    // fails the whole map although a valid second "a" follows.
    Result<T> r = elem(*m.value);
    if (!r) return std::move(r).take_error();
    out.insert_or_assign(m.key, std::move(r).value());
  }
  return out;
}

// Binds an optional nested value through `read`: JSON null gives none.
template <class T, class F>
std::function<Status(const Node&)> optional_into(std::optional<T>& out, F read) {
  // `out` is captured by reference and `read` by value: the returned function must not outlive the
  // struct that holds the field. When `read` fails, the field keeps its former value.
  return [&out, read](const Node& n) -> Status {
    if (n.kind == Node::Kind::Null) {
      out.reset();
      return {};
    }
    Result<T> r = read(n);
    if (!r) return std::move(r).take_error();
    out = std::move(r).value();
    return {};
  };
}

// The counterpart without a null branch: null goes to `read` like any other value, and `read`
// decides whether it is an error.
template <class T, class F>
std::function<Status(const Node&)> required_into(T& out, F read) {
  return [&out, read](const Node& n) -> Status {
    Result<T> r = read(n);
    if (!r) return std::move(r).take_error();
    out = std::move(r).value();
    return {};
  };
}

Result<DownloadInfo> read_download_info(const Node& n) {
  DownloadInfo d;
  jr::ObjectReader r(n, "struct DownloadInfo");
  r.required("sha1", d.sha1);
  r.required("size", d.size);
  r.required("url", d.url);
  CV_TRY(r.finish());
  return d;
}

// The client entry must be there; a server entry may be missing or null.
Result<Downloads> read_downloads(const Node& n) {
  Downloads d;
  jr::ObjectReader r(n, "struct Downloads");
  r.custom("client", true, required_into(d.client, read_download_info));
  r.custom("server", false, optional_into(d.server, read_download_info));
  CV_TRY(r.finish());
  return d;
}

Result<Artifact> read_artifact(const Node& n) {
  Artifact a;
  jr::ObjectReader r(n, "struct Artifact");
  r.required("path", a.path);
  r.required("sha1", a.sha1);
  r.required("size", a.size);
  r.required("url", a.url);
  CV_TRY(r.finish());
  return a;
}

// Both parts are optional on their own, so a library that has only classifiers, or neither part,
// still reads.
Result<LibraryDownloads> read_library_downloads(const Node& n) {
  LibraryDownloads d;
  jr::ObjectReader r(n, "struct LibraryDownloads");
  r.custom("artifact", false, optional_into(d.artifact, read_artifact));
  r.custom("classifiers", false, optional_into(d.classifiers, [](const Node& m) {
             return read_map<Artifact>(m, read_artifact);
           }));
  CV_TRY(r.finish());
  return d;
}

// An empty `os` object gives an OsRule with neither field set, which stays distinct from a rule
// without `os`.
Result<OsRule> read_os_rule(const Node& n) {
  OsRule o;
  jr::ObjectReader r(n, "struct OsRule");
  r.optional("name", o.name);
  r.optional("arch", o.arch);
  CV_TRY(r.finish());
  return o;
}

Result<Rule> read_rule(const Node& n) {
  Rule rule;
  jr::ObjectReader r(n, "struct Rule");
  r.required("action", rule.action);
  r.custom("os", false, optional_into(rule.os, read_os_rule));
  CV_TRY(r.finish());
  return rule;
}

// The object as a whole is optional in VersionDetails, but once present it needs both lists; one
// with `game` alone fails the whole version.
Result<Arguments> read_arguments(const Node& n) {
  Arguments a;
  jr::ObjectReader r(n, "struct Arguments");
  r.custom("game", true, required_into(a.game, read_raw_list));
  r.custom("jvm", true, required_into(a.jvm, read_raw_list));
  CV_TRY(r.finish());
  return a;
}

Result<AssetIndex> read_asset_index(const Node& n) {
  AssetIndex a;
  jr::ObjectReader r(n, "struct AssetIndex");
  r.required("id", a.id);
  r.required("sha1", a.sha1);
  r.required("size", a.size);
  r.required("totalSize", a.totalSize);
  r.required("url", a.url);
  CV_TRY(r.finish());
  return a;
}

Result<JavaVersion> read_java_version(const Node& n) {
  JavaVersion j;
  jr::ObjectReader r(n, "struct JavaVersion");
  r.required("component", j.component);
  r.required("majorVersion", j.majorVersion);
  CV_TRY(r.finish());
  return j;
}

Result<AssetObject> read_asset_object(const Node& n) {
  AssetObject o;
  jr::ObjectReader r(n, "struct AssetObject");
  r.required("hash", o.hash);
  r.required("size", o.size);
  CV_TRY(r.finish());
  return o;
}

Result<AssetIndexFile> read_asset_index_file(const Node& n) {
  AssetIndexFile f;
  jr::ObjectReader r(n, "struct AssetIndexFile");
  r.custom("objects", true, required_into(f.objects, [](const Node& m) {
             return read_map<AssetObject>(m, read_asset_object);
           }));
  CV_TRY(r.finish());
  return f;
}

// Keeps the key in the output with a null value; callers assign the result directly instead of
// leaving the key out.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Differs from download_info_json by `path`, which an Artifact has and a DownloadInfo lacks.
Json artifact_json(const Artifact& a) {
  Json j = Json::object();
  j["path"] = a.path;
  j["sha1"] = a.sha1;
  j["size"] = a.size;
  j["url"] = a.url;
  return j;
}

Json download_info_json(const DownloadInfo& d) {
  Json j = Json::object();
  j["sha1"] = d.sha1;
  j["size"] = d.size;
  j["url"] = d.url;
  return j;
}

Json raw_list_json(const std::vector<Value>& list) {
  Json a = Json::array();
  for (const auto& v : list) a.push_back(Json(v));
  return a;
}

}  // namespace

// Only the name is compulsory. An empty `rules` list is kept as a present, empty list and is
// written back as [] rather than null, so the two cases stay apart.
Result<Library> read_library(const Node& n) {
  Library l;
  jr::ObjectReader r(n, "struct Library");
  r.required("name", l.name);
  r.custom("downloads", false, optional_into(l.downloads, read_library_downloads));
  r.custom("rules", false, optional_into(l.rules, [](const Node& list) {
             return jr::read_list<Rule>(list, read_rule);
           }));
  r.custom("natives", false, optional_into(l.natives, [](const Node& m) {
             return read_map<std::string>(m, jr::read_string);
           }));
  CV_TRY(r.finish());
  return l;
}

// Neither `arguments` nor `minecraftArguments` is compulsory, and a file with both or with none is
// accepted; choosing between them is left to the caller. A file that leaves out `libraries`,
// `downloads` or `assetIndex` fails, even if it names a parent version.
Result<VersionDetails> read_version_details(const Node& n) {
  VersionDetails v;
  jr::ObjectReader r(n, "struct VersionDetails");
  r.required("id", v.id);
  r.required("type", v.type);
  r.required("mainClass", v.mainClass);
  r.optional("minecraftArguments", v.minecraftArguments);
  r.custom("arguments", false, optional_into(v.arguments, read_arguments));
  r.custom("libraries", true, required_into(v.libraries, [](const Node& list) {
             return jr::read_list<Library>(list, read_library);
           }));
  r.custom("downloads", true, required_into(v.downloads, read_downloads));
  r.custom("assetIndex", true, required_into(v.assetIndex, read_asset_index));
  r.required("assets", v.assets);
  r.custom("javaVersion", false, optional_into(v.javaVersion, read_java_version));
  CV_TRY(r.finish());
  return v;
}

// Malformed text fails in jr::parse, well-formed text of the wrong shape in read_version_details;
// the caller gets both through the same Result.
Result<VersionDetails> parse_version_details(std::string_view text) {
  CV_ASSIGN(auto tree, jr::parse(text));
  return read_version_details(*tree);
}

Result<AssetIndexFile> parse_asset_index_file(std::string_view text) {
  CV_ASSIGN(auto tree, jr::parse(text));
  return read_asset_index_file(*tree);
}

// Absent parts become null at their own level: no `downloads` gives "downloads": null, while an
// empty one gives an object whose artifact and classifiers are both null.
Json library_to_json(const Library& l) {
  Json j = Json::object();
  j["name"] = l.name;
  if (l.downloads) {
    Json d = Json::object();
    d["artifact"] = l.downloads->artifact ? artifact_json(*l.downloads->artifact) : Json(nullptr);
    if (l.downloads->classifiers) {
      Json c = Json::object();
      // Classifiers were read into a sorted map, so they come out in key order, not in the order
      // of the source text.
      for (const auto& [k, a] : *l.downloads->classifiers) c[k] = artifact_json(a);
      d["classifiers"] = std::move(c);
    } else {
      d["classifiers"] = nullptr;
    }
    j["downloads"] = std::move(d);
  } else {
    j["downloads"] = nullptr;
  }
  if (l.rules) {
    Json rules = Json::array();
    for (const auto& rule : *l.rules) {
      Json rj = Json::object();
      rj["action"] = rule.action;
      if (rule.os) {
        Json o = Json::object();
        o["name"] = opt(rule.os->name);
        o["arch"] = opt(rule.os->arch);
        rj["os"] = std::move(o);
      } else {
        rj["os"] = nullptr;
      }
      rules.push_back(std::move(rj));
    }
    j["rules"] = std::move(rules);
  } else {
    j["rules"] = nullptr;
  }
  if (l.natives) {
    Json nat = Json::object();
    for (const auto& [k, v] : *l.natives) nat[k] = v;
    j["natives"] = std::move(nat);
  } else {
    j["natives"] = nullptr;
  }
  return j;
}

// Writes a fixed set of keys whatever the input held, so keys of the source file that the structs
// do not model are lost in a read and write round trip.
Json version_details_to_json(const VersionDetails& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["type"] = v.type;
  j["mainClass"] = v.mainClass;
  j["minecraftArguments"] = opt(v.minecraftArguments);
  if (v.arguments) {
    Json a = Json::object();
    a["game"] = raw_list_json(v.arguments->game);
    a["jvm"] = raw_list_json(v.arguments->jvm);
    j["arguments"] = std::move(a);
  } else {
    j["arguments"] = nullptr;
  }
  Json libs = Json::array();
  for (const auto& l : v.libraries) libs.push_back(library_to_json(l));
  j["libraries"] = std::move(libs);
  Json d = Json::object();
  d["client"] = download_info_json(v.downloads.client);
  d["server"] = v.downloads.server ? download_info_json(*v.downloads.server) : Json(nullptr);
  j["downloads"] = std::move(d);
  Json ai = Json::object();
  ai["id"] = v.assetIndex.id;
  ai["sha1"] = v.assetIndex.sha1;
  ai["size"] = v.assetIndex.size;
  ai["totalSize"] = v.assetIndex.totalSize;
  ai["url"] = v.assetIndex.url;
  j["assetIndex"] = std::move(ai);
  j["assets"] = v.assets;
  if (v.javaVersion) {
    Json jv = Json::object();
    jv["component"] = v.javaVersion->component;
    jv["majorVersion"] = v.javaVersion->majorVersion;
    j["javaVersion"] = std::move(jv);
  } else {
    j["javaVersion"] = nullptr;
  }
  return j;
}

std::string version_details_to_pretty_json(const VersionDetails& v) {
  // The replace handler keeps the writer infallible should a text hold invalid UTF-8.
  return version_details_to_json(v).dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvalith::commands::downloader
