// The game version document (versions/<id>/<id>.json) as records.
// Reading is strict (duplicate, missing and mistyped fields fail the whole read); every key
// the records do not declare is skipped, so a rewritten version file holds only these keys.
// Records are plain values: they own everything they hold and may be copied freely.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace corvalith::minecraft::version {

struct DownloadInfo {
  std::string sha1;
  uint64_t size = 0;
  std::string url;
  bool operator==(const DownloadInfo&) const = default;
};

struct Downloads {
  DownloadInfo client;
  std::optional<DownloadInfo> server;
  bool operator==(const Downloads&) const = default;
};

struct Artifact {
  std::string path;  // relative to the libraries folder; outside text, see safe_path
  std::string sha1;
  uint64_t size = 0;
  std::string url;
  bool operator==(const Artifact&) const = default;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
  std::optional<std::map<std::string, Artifact>> classifiers;
  bool operator==(const LibraryDownloads&) const = default;
};

struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  bool operator==(const OsRule&) const = default;
};

struct Rule {
  std::string action;
  std::optional<OsRule> os;
  bool operator==(const Rule&) const = default;
};

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads;
  std::optional<std::vector<Rule>> rules;
  std::optional<std::map<std::string, std::string>> natives;
  bool operator==(const Library&) const = default;
};

// Argument lists are held as raw values: plain texts and conditional objects alike.
// Object keys inside them are held (and written) in ascending byte order.
struct Arguments {
  std::vector<Value> game;
  std::vector<Value> jvm;
  bool operator==(const Arguments&) const;
};

struct AssetIndex {
  std::string id;
  std::string sha1;
  uint64_t size = 0;
  uint64_t totalSize = 0;
  std::string url;
  bool operator==(const AssetIndex&) const = default;
};

struct JavaVersion {
  std::string component;
  uint32_t majorVersion = 0;
  bool operator==(const JavaVersion&) const = default;
};

struct VersionDetails {
  std::string id;
  std::string type;
  std::string mainClass;
  std::optional<std::string> minecraftArguments;
  std::optional<Arguments> arguments;
  std::vector<Library> libraries;
  Downloads downloads;
  AssetIndex assetIndex;
  std::string assets;
  std::optional<JavaVersion> javaVersion;
  bool operator==(const VersionDetails&) const = default;
};

// Whole-text readers. The error text is the reader's message and " at line L column C".
Result<VersionDetails> parse_version_details(std::string_view text);

// The library reader over a parsed tree (the text readers and the value readers share it).
Result<Library> read_library(const jr::Node& node);

// Every key in declaration order, none written as null; two-space indentation, no final
// line break. Never fails.
std::string version_details_to_pretty_json(const VersionDetails& v);
Json version_details_to_json(const VersionDetails& v);
Json library_to_json(const Library& l);

}  // namespace corvalith::minecraft::version
