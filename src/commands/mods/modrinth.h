// The Modrinth records: what the launcher keeps of Modrinth's search, project and version
// answers. Readers are strict (duplicate, missing and mistyped keys fail with the reader's
// messages; unknown keys are skipped at every level) and accept the object form and the array
// form of each record. Writers put every key in declared order, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::commands::mods {

struct ModrinthSearchHit {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
  uint64_t downloads = 0;
  std::vector<std::string> versions;
  std::vector<std::string> categories;  // default: empty
};

struct ModrinthSearchResponse {
  std::vector<ModrinthSearchHit> hits;
  uint32_t offset = 0;
  uint32_t limit = 0;
  uint32_t total_hits = 0;
};

struct ModrinthProject {
  std::string id;
  std::string slug;
  std::string title;
  std::string description;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::optional<std::string> icon_url;
};

struct ModrinthHashes {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
};

struct ModrinthFile {
  std::string url;
  std::string filename;
  bool primary = false;
  uint64_t size = 0;
  std::optional<ModrinthHashes> hashes;
};

struct ModrinthDependency {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string dependency_type;
};

struct ModrinthVersion {
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::vector<ModrinthFile> files;
  std::vector<ModrinthDependency> dependencies;  // default: empty
  std::string version_type = "release";          // default when the key is missing
};

// Field lists (for records that hold these; the definitions are in the .cpp file).
const rec::Record<ModrinthSearchHit>& record_of(const ModrinthSearchHit*);
const rec::Record<ModrinthSearchResponse>& record_of(const ModrinthSearchResponse*);
const rec::Record<ModrinthProject>& record_of(const ModrinthProject*);
const rec::Record<ModrinthHashes>& record_of(const ModrinthHashes*);
const rec::Record<ModrinthFile>& record_of(const ModrinthFile*);
const rec::Record<ModrinthDependency>& record_of(const ModrinthDependency*);
const rec::Record<ModrinthVersion>& record_of(const ModrinthVersion*);

// Whole replies, as text or raw bytes (the same rules: the value must fill the input up to
// whitespace, and text the record keeps must be valid UTF-8).
Result<ModrinthSearchResponse> parse_search_response(std::string_view text);
Result<ModrinthProject> parse_project(std::string_view text);
Result<ModrinthVersion> parse_version(std::string_view text);
Result<std::vector<ModrinthVersion>> parse_version_list(std::string_view text);

Json to_json(const ModrinthProject& p);
Json to_json(const ModrinthHashes& h);
Json to_json(const ModrinthFile& f);
Json to_json(const ModrinthDependency& d);
Json to_json(const ModrinthVersion& v);
Json to_json(const std::vector<ModrinthVersion>& list);

}  // namespace corvalith::commands::mods
