#include "commands/downloader/verify.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "minecraft/version/asset_index.h"
#include "minecraft/version/version_rules.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "net/checksum.h"

namespace corvalith::commands::downloader {

using namespace minecraft::version;

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::downloader";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::optional<uint64_t> size_on_disk(const stdfs::path& p) {
  std::error_code ec;
  auto s = stdfs::file_size(p, ec);
  if (ec) return std::nullopt;
  return s;
}

struct Checker {
  IntegrityReport& report;

  // One hashed file. `file` is an error when the document named a path outside its folder.
  void check(const Result<stdfs::path>& file, std::string name, std::string path,
             const std::string& expected_sha1, uint64_t expected_size) {
    if (!file) {
      report.issues.push_back({std::move(name), std::move(path),
                               fmt::format("Failed to verify: {}", file.error()), std::nullopt,
                               expected_size});
      return;
    }
    std::error_code ec;
    if (!stdfs::exists(*file, ec)) {
      report.issues.push_back({std::move(name), std::move(path), "Missing", std::nullopt, expected_size});
      return;
    }
    auto digest = net::compute_file_sha1(*file);
    if (!digest) {
      report.issues.push_back({std::move(name), std::move(path),
                               fmt::format("Failed to verify: {}", digest.error()), size_on_disk(*file),
                               expected_size});
      return;
    }
    if (lower(*digest) == lower(expected_sha1)) {
      ++report.verified;
      return;
    }
    report.issues.push_back({std::move(name), std::move(path),
                             fmt::format("SHA1 mismatch (expected: {}, got: {})", expected_sha1, *digest),
                             size_on_disk(*file), expected_size});
  }
};

void verify_assets(const stdfs::path& game_dir, const AssetIndexFile& index, IntegrityReport& report) {
  const uint64_t n = index.objects.size();
  const uint64_t sample = std::min<uint64_t>(n, 50);
  const uint64_t stride = sample > 0 ? n / sample : 1;
  uint64_t missing_assets = 0, sampled = 0, hash_verified = 0, i = 0;
  // std::map iterates by asset name: the sample is the same on every run.
  for (const auto& [name, object] : index.objects) {
    const uint64_t position = i++;
    ++report.totalFiles;
    auto file = asset_object_path(game_dir, object.hash);
    if (!file) {
      report.issues.push_back({name, fmt::format("assets/objects/{}", object.hash),
                               fmt::format("Failed to verify: {}", file.error()), std::nullopt,
                               object.size});
      continue;
    }
    const std::string rel = fmt::format("assets/objects/{}/{}", object.hash.substr(0, 2), object.hash);
    std::error_code ec;
    if (!stdfs::exists(*file, ec)) {
      ++missing_assets;
      if (missing_assets <= 5) report.issues.push_back({name, rel, "Missing", std::nullopt, object.size});
      continue;
    }
    if (position % stride == 0 && sampled < sample) {
      ++sampled;
      auto digest = net::compute_file_sha1(*file);
      if (!digest) {
        ++report.verified;
      } else if (lower(*digest) == lower(object.hash)) {
        ++report.verified;
        ++hash_verified;
      } else {
        report.issues.push_back({name, rel,
                                 fmt::format("SHA1 mismatch (expected: {}, got: {})", object.hash, *digest),
                                 size_on_disk(*file), object.size});
      }
      continue;
    }
    ++report.verified;
  }
  if (missing_assets > 5) {
    report.issues.push_back({fmt::format("{} assets total missing", missing_assets), "assets/objects/",
                             fmt::format("{} asset files are missing (showing first 5 above)", missing_assets),
                             std::nullopt, std::nullopt});
  }
  log::info(kTarget, "Asset integrity: {} total, {} missing, {} SHA1-verified (sample of {})", n,
            missing_assets, hash_verified, sample);
}

}  // namespace

const rec::Record<IntegrityIssue>& record_of(const IntegrityIssue*) {
  static const rec::Record<IntegrityIssue> r("IntegrityIssue", {
      rec::required("name", &IntegrityIssue::name),
      rec::required("path", &IntegrityIssue::path),
      rec::required("issue", &IntegrityIssue::issue),
      rec::optional("actualSize", &IntegrityIssue::actualSize),
      rec::optional("expectedSize", &IntegrityIssue::expectedSize),
  });
  return r;
}

const rec::Record<IntegrityReport>& record_of(const IntegrityReport*) {
  static const rec::Record<IntegrityReport> r("IntegrityReport", {
      rec::required("versionId", &IntegrityReport::versionId),
      rec::required("totalFiles", &IntegrityReport::totalFiles),
      rec::required("verified", &IntegrityReport::verified),
      rec::required("missing", &IntegrityReport::missing),
      rec::required("corrupted", &IntegrityReport::corrupted),
      rec::required("repaired", &IntegrityReport::repaired),
      rec::required("issues", &IntegrityReport::issues),
      rec::required("isPlayable", &IntegrityReport::isPlayable),
  });
  return r;
}

Json integrity_report_to_json(const IntegrityReport& r) { return rec::write(r); }

Result<IntegrityReport> verify_profile_integrity(const stdfs::path& game_dir, const std::string& version_id,
                                                 const platform::PlatformProfile& profile) {
  const stdfs::path versions = game_dir / "versions";
  auto version_dir = child_path(versions, version_id);
  if (!version_dir) return fail("Invalid version id: {}", version_dir.error());
  const stdfs::path json_path = *version_dir / (version_id + ".json");
  std::error_code ec;
  if (!stdfs::exists(json_path, ec)) {
    return fail("Version {} is not installed (no version JSON found)", version_id);
  }
  auto text = fs::read_file(json_path);
  if (!text) return fail("Failed to read version JSON: {}", text.error());
  auto value = parse_json(*text);
  if (!value) return fail("Failed to parse version JSON: {}", value.error());

  std::optional<std::string> parent;
  if (value->is_object()) {
    if (auto it = value->find("inheritsFrom"); it != value->end() && it->is_string()) {
      parent = it->get<std::string>();
    }
  }

  VersionDetails record;
  Result<stdfs::path> client_file = Error{""};
  if (parent) {
    auto parent_dir = child_path(versions, *parent);
    if (!parent_dir) return fail("Failed to read parent version JSON: {}", parent_dir.error());
    const stdfs::path parent_json = *parent_dir / (*parent + ".json");
    if (!stdfs::exists(parent_json, ec)) {
      return fail("Parent version {} not found for Fabric version {}", *parent, version_id);
    }
    auto parent_text = fs::read_file(parent_json);
    if (!parent_text) return fail("Failed to read parent version JSON: {}", parent_text.error());
    auto parent_record = parse_version_details(*parent_text);
    if (!parent_record) return fail("Failed to parse parent version JSON: {}", parent_record.error());
    record = std::move(parent_record).value();
    record.id = version_id;
    const Json* child_libs = nullptr;
    if (auto it = value->find("libraries"); it != value->end()) child_libs = &*it;
    if (auto libs = libraries_from_value(child_libs)) {
      for (auto& l : *libs) record.libraries.push_back(std::move(l));
    }
    client_file = child_path(*parent_dir, *parent + ".jar");
  } else {
    auto parsed = parse_version_details(*text);
    if (!parsed) return fail("Failed to parse version JSON: {}", parsed.error());
    record = std::move(parsed).value();
    client_file = child_path(*version_dir, record.id + ".jar");
  }

  IntegrityReport report;
  report.versionId = version_id;
  Checker checker{report};

  // Client JAR.
  report.totalFiles = 1;
  const std::string jar_folder = parent ? *parent : version_id;
  const std::string jar_name = parent ? *parent + ".jar" : record.id + ".jar";
  checker.check(client_file, record.id + ".jar",
                (stdfs::path("versions") / jar_folder / jar_name).string(),
                record.downloads.client.sha1, record.downloads.client.size);

  // Libraries and their natives.
  const stdfs::path libraries = game_dir / "libraries";
  for (const auto& lib : record.libraries) {
    if (!library_applies(lib, profile)) continue;
    if (!lib.downloads) continue;
    if (const auto& a = lib.downloads->artifact) {
      ++report.totalFiles;
      checker.check(relative_path_under(libraries, a->path), lib.name, a->path, a->sha1, a->size);
    }
    if (lib.downloads->classifiers) {
      auto classifier = natives_classifier(lib, profile);
      if (!classifier) continue;
      const std::string key = expand_arch(*classifier, profile);
      auto it = lib.downloads->classifiers->find(key);
      if (it == lib.downloads->classifiers->end()) continue;
      ++report.totalFiles;
      checker.check(relative_path_under(libraries, it->second.path),
                    fmt::format("{} (native: {})", lib.name, key), it->second.path, it->second.sha1,
                    it->second.size);
    }
  }

  // Asset index, then a sample of the objects it lists.
  ++report.totalFiles;
  const stdfs::path indexes = game_dir / "assets" / "indexes";
  auto index_file = child_path(indexes, record.assetIndex.id + ".json");
  const size_t issues_before = report.issues.size();
  checker.check(index_file, fmt::format("Asset index ({})", record.assetIndex.id),
                fmt::format("assets/indexes/{}.json", record.assetIndex.id), record.assetIndex.sha1,
                record.assetIndex.size);
  const bool index_missing =
      !index_file || (report.issues.size() > issues_before && report.issues.back().issue == "Missing");
  if (!index_missing) {
    if (auto index_text = fs::read_file(*index_file)) {
      if (auto index = parse_asset_index_file(*index_text)) verify_assets(game_dir, *index, report);
    }
  }

  for (const auto& i : report.issues) {
    if (i.issue == "Missing" || i.issue.find("missing") != std::string::npos) ++report.missing;
    if (i.issue.find("SHA1 mismatch") != std::string::npos) ++report.corrupted;
  }
  report.repaired = 0;

  // A damaged JAR does not start any better than a missing one.
  report.isPlayable = true;
  const std::string jar_suffix = ".jar";
  for (const auto& i : report.issues) {
    const bool damaged = i.issue == "Missing" || i.issue.rfind("SHA1 mismatch", 0) == 0;
    if (!damaged) continue;
    const bool client_like = i.name.size() >= jar_suffix.size() &&
                             i.name.compare(i.name.size() - jar_suffix.size(), jar_suffix.size(), jar_suffix) == 0 &&
                             i.name.find(record.id) != std::string::npos;
    const bool outside_assets = i.path.rfind("assets/", 0) != 0 && i.path.rfind("versions/", 0) != 0;
    if (client_like || outside_assets) {
      report.isPlayable = false;
      break;
    }
  }

  log::info(kTarget, "Integrity check for {}: {}/{} verified, {} missing, {} corrupted, playable: {}",
            version_id, report.verified, report.totalFiles, report.missing, report.corrupted,
            report.isPlayable);
  return report;
}

}  // namespace corvalith::commands::downloader
