/*
 * Compares an installed version with the SHA-1 digests in its version JSON and builds an
 * IntegrityReport. verify_profile_integrity lists one FileCheck for each file to hash in full,
 * check_all runs examine on them in parallel, and record then turns the outcomes into issues in
 * list order. The asset index text kept from hashing feeds verify_assets, which looks for each
 * listed object on disk but hashes at most 50. Parallel steps write only to their own element, and
 * the report is changed outside them. The missing and corrupted counts and the playable flag are
 * derived last, from the finished issue list.
 */
#include "commands/downloader/verify.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "core/spread.h"
#include "minecraft/version/asset_index.h"
#include "minecraft/version/version_rules.h"
#include "net/checksum.h"

namespace corvalith::commands::downloader {

using namespace minecraft::version;

namespace stdfs = std::filesystem;
using downloading::FailureKind;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::downloader";

// Uses the error_code form so that a file which vanishes or cannot be queried gives nullopt
// instead of an exception.
std::optional<uint64_t> size_on_disk(const stdfs::path& p) {
  std::error_code ec;
  auto s = stdfs::file_size(p, ec);
  if (ec) return std::nullopt;
  return s;
}

// One file hashed in full: what is known of it before it is examined.
struct FileCheck {
  // An error when the document named a path outside its folder.
  Result<stdfs::path> file = Error{""};
  // Name and path are only for the report; the file is opened through `file`. Repair matches on
  // both, so their wording matters beyond display.
  std::string name;
  std::string path;
  std::string expected_sha1;
  // Not compared with the size on disk: it orders the work in check_all and is copied into the
  // issue.
  uint64_t expected_size = 0;
  std::string* keep = nullptr;  // receives the bytes that were hashed, for a file read anyway

  // What examining it found: filled in by examine(), possibly on another thread.
  bool exists = false;
  // The initial error is a placeholder and means nothing until examine() has found the file and
  // hashed it.
  Result<std::string> digest = Error{""};
  std::optional<uint64_t> size_after;
};

// Fills in only what is known beforehand; the outcome fields keep their defaults until examine()
// runs. `keep` is borrowed and must outlive that run.
FileCheck file_check(Result<stdfs::path> file, std::string name, std::string path, std::string expected_sha1,
                     uint64_t expected_size, std::string* keep = nullptr) {
  FileCheck c;
  c.file = std::move(file);
  c.name = std::move(name);
  c.path = std::move(path);
  c.expected_sha1 = std::move(expected_sha1);
  c.expected_size = expected_size;
  c.keep = keep;
  return c;
}

// Writes only to `c` and its `keep` string, so different elements can be examined at the same
// time. An early return leaves the digest placeholder in place.
void examine(FileCheck& c) {
  if (!c.file) return;
  std::error_code ec;
  // A query that fails also yields false, so such a file is reported as missing.
  c.exists = stdfs::exists(*c.file, ec);
  if (!c.exists) return;
  c.digest = net::compute_file_sha1(*c.file, c.keep);
  // Read afresh after the checksum: the size the record shows.
  if (!c.digest || ascii::to_lower(*c.digest) != ascii::to_lower(c.expected_sha1)) c.size_after = size_on_disk(*c.file);
}

// The record of one examined file, in the order the checks were listed.
void record(FileCheck& c, IntegrityReport& report) {
  // The tests follow the order of examine(). Checking the digest first would report a refused path
  // or an absent file with the placeholder error. Name and path are moved into the issue, so they
  // must not be read from `c` afterwards.
  if (!c.file) {
    report.issues.push_back({std::move(c.name), std::move(c.path), fmt::format("Failed to verify: {}", c.file.error()),
                             std::nullopt, c.expected_size, FailureKind::Unverified});
    return;
  }
  if (!c.exists) {
    report.issues.push_back(
        {std::move(c.name), std::move(c.path), "Missing", std::nullopt, c.expected_size, FailureKind::Missing});
    return;
  }
  // The file exists but could not be hashed. Unverified keeps it out of both the missing and the
  // corrupted count, and repair does not fetch it.
  if (!c.digest) {
    report.issues.push_back({std::move(c.name), std::move(c.path),
                             fmt::format("Failed to verify: {}", c.digest.error()), c.size_after, c.expected_size,
                             FailureKind::Unverified});
    return;
  }
  // Hex digests may differ in letter case between the document and the computed value, so both are
  // lowered before comparing.
  if (ascii::to_lower(*c.digest) == ascii::to_lower(c.expected_sha1)) {
    ++report.verified;
    return;
  }
  report.issues.push_back({std::move(c.name), std::move(c.path),
                           fmt::format("SHA1 mismatch (expected: {}, got: {})", c.expected_sha1, *c.digest),
                           c.size_after, c.expected_size, FailureKind::DigestMismatch});
}

// The files are examined side by side (hashing is most of the time), the records made in order.
void check_all(std::vector<FileCheck>& checks, IntegrityReport& report) {
  // The largest first, so that no thread is left with a large file at the end.
  std::vector<size_t> order(checks.size());
  // Indexes are sorted instead of the checks themselves, which keeps the list order for the
  // report. Sizes 10, 300, 40 are examined starting from order 1, 2, 0, yet recorded as 0, 1, 2.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return checks[a].expected_size > checks[b].expected_size; });
  spread::for_each_index(
      order.size(), [&](size_t i) { examine(checks[order[i]]); }, 1);
  // Runs after the hashing, on the calling thread, because record() changes the shared report.
  for (auto& c : checks) record(c, report);
}

// Each object on disk counts as verified unless its hash is sampled and differs. Adds its own
// objects to totalFiles, on top of the files already counted by the caller.
void verify_assets(const stdfs::path& game_dir, const AssetIndexFile& index, IntegrityReport& report) {
  const uint64_t n = index.objects.size();
  const uint64_t sample = std::min<uint64_t>(n, 50);
  // Spreads the sample over the whole list: 1000 objects give stride 20 and positions 0, 20, up to
  // 980. With 30 objects the sample is 30 and the stride 1, so all are candidates. An empty index
  // takes stride 1, which avoids dividing by zero.
  const uint64_t stride = sample > 0 ? n / sample : 1;

  // std::map iterates by asset name: the sample is the same on every run.
  struct Object {
    // Points into `index`, which must stay alive and unchanged while these entries are used.
    const std::string* name;
    const AssetObject* object;
    Result<std::string> file = Error{""};
    bool present = false;
    bool hashed = false;
    Result<std::string> digest = Error{""};
  };
  std::vector<Object> objects;
  objects.reserve(n);
  for (const auto& [name, object] : index.objects) objects.push_back({&name, &object});
  spread::for_each_index(objects.size(), [&](size_t i) {
    Object& o = objects[i];
    o.file = asset_object_path(game_dir, o.object->hash);
    std::error_code ec;
    // An object whose path was refused stays not present, so it can never be picked for hashing.
    o.present = o.file && stdfs::exists(*o.file, ec);
  });
  // Which objects are hashed depends on which are present before them.
  uint64_t sampled = 0;
  std::vector<size_t> to_hash;
  for (uint64_t i = 0; i < objects.size(); ++i) {
    // Only present objects use up the sample. With 120 objects the stride is 2, giving 60
    // candidates: if object 0 is missing, positions 2 to 100 are hashed instead of 0 to 98. This
    // must run in order on one thread, since each choice depends on the count so far.
    if (objects[i].present && i % stride == 0 && sampled < sample) {
      ++sampled;
      objects[i].hashed = true;
      to_hash.push_back(i);
    }
  }
  spread::for_each_index(
      to_hash.size(),
      [&](size_t k) {
        // The indexes in to_hash are distinct, so no two tasks write to the same object.
        Object& o = objects[to_hash[k]];
        o.digest = net::compute_file_sha1(*o.file);
      },
      1);

  uint64_t missing_assets = 0, hash_verified = 0;
  for (const Object& o : objects) {
    const std::string& name = *o.name;
    const AssetObject& object = *o.object;
    ++report.totalFiles;
    if (!o.file) {
      // No file path could be built from this hash, so it is shown as given, without the
      // two-character folder used below.
      report.issues.push_back({name, fmt::format("assets/objects/{}", object.hash),
                               fmt::format("Failed to verify: {}", o.file.error()), std::nullopt, object.size,
                               FailureKind::Unverified});
      continue;
    }
    if (!o.present) {
      ++missing_assets;
      // Caps the individual entries so that an empty objects folder does not flood the report.
      // With 8 missing, five are listed and one summary entry follows; with exactly 5 there is no
      // summary.
      if (missing_assets <= 5) {
        report.issues.push_back({name, fmt::format("assets/objects/{}/{}", object.hash.substr(0, 2), object.hash),
                                 "Missing", std::nullopt, object.size, FailureKind::Missing});
      }
      continue;
    }
    if (o.hashed) {
      if (!o.digest) {
        ++report.verified;
      } else if (ascii::to_lower(*o.digest) == ascii::to_lower(object.hash)) {
        ++report.verified;
        ++hash_verified;
      } else {
        report.issues.push_back({name, fmt::format("assets/objects/{}/{}", object.hash.substr(0, 2), object.hash),
                                 fmt::format("SHA1 mismatch (expected: {}, got: {})", object.hash, *o.digest),
                                 size_on_disk(*o.file), object.size, FailureKind::DigestMismatch});
      }
      continue;
    }
    // Present but outside the sample: existence alone counts as verified here.
    ++report.verified;
  }
  if (missing_assets > 5) {
    report.issues.push_back({fmt::format("{} assets total missing", missing_assets), "assets/objects/",
                             fmt::format("{} asset files are missing (showing first 5 above)", missing_assets),
                             std::nullopt, std::nullopt, FailureKind::Missing});
  }
  log::info(kTarget, "Asset integrity: {} total, {} missing, {} SHA1-verified (sample of {})", n, missing_assets,
            hash_verified, sample);
}

}  // namespace

// The strings are the JSON keys, so changing one changes the output. `kind` is left out on purpose
// of the JSON form: it only steers the counts, the playable flag and repair.
const rec::Record<IntegrityIssue>& record_of(const IntegrityIssue*) {
  static const rec::Record<IntegrityIssue> r("IntegrityIssue",
                                             {
                                                 rec::required("name", &IntegrityIssue::name),
                                                 rec::required("path", &IntegrityIssue::path),
                                                 rec::required("issue", &IntegrityIssue::issue),
                                                 rec::optional("actualSize", &IntegrityIssue::actualSize),
                                                 rec::optional("expectedSize", &IntegrityIssue::expectedSize),
                                             });
  return r;
}

const rec::Record<IntegrityReport>& record_of(const IntegrityReport*) {
  static const rec::Record<IntegrityReport> r("IntegrityReport",
                                              {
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

// An error means the version could not be examined at all: a refused id, or a version or parent
// JSON that is absent, unreadable or unparsable. Damage to the other files is never an error; it
// appears as issues in the report.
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
    // The parent's record is the base, so the client download and the asset index are the
    // parent's. The child contributes its id and its libraries, appended after the parent's.
    record = std::move(parent_record).value();
    record.id = version_id;
    const Json* child_libs = nullptr;
    if (auto it = value->find("libraries"); it != value->end()) child_libs = &*it;
    if (auto libs = libraries_from_value(child_libs)) {
      for (auto& l : *libs) record.libraries.push_back(std::move(l));
    }
    // The result is stored without a check here: a refused file name becomes an Unverified issue
    // instead of ending the whole verification.
    client_file = child_path(*parent_dir, *parent + ".jar");
  } else {
    auto parsed = parse_version_details(*text);
    if (!parsed) return fail("Failed to parse version JSON: {}", parsed.error());
    record = std::move(parsed).value();
    client_file = child_path(*version_dir, record.id + ".jar");
  }

  IntegrityReport report;
  report.versionId = version_id;

  // Client JAR, libraries and their natives, the asset index: every one hashed in full.
  std::vector<FileCheck> checks;
  // These two only build the path shown in the report. For "loader-1.20" inheriting from "1.20"
  // the issue is named loader-1.20.jar, while its path leads to 1.20.jar in the folder 1.20.
  const std::string jar_folder = parent ? *parent : version_id;
  const std::string jar_name = parent ? *parent + ".jar" : record.id + ".jar";
  checks.push_back(file_check(std::move(client_file), record.id + ".jar",
                              (stdfs::path("versions") / jar_folder / jar_name).string(), record.downloads.client.sha1,
                              record.downloads.client.size));
  const stdfs::path libraries = game_dir / "libraries";
  for (const auto& lib : record.libraries) {
    // Libraries that the profile does not use get no check and do not count in totalFiles.
    if (!library_applies(lib, profile)) continue;
    if (!lib.downloads) continue;
    // The artifact and the native file are independent: one library can add both, either or
    // neither.
    if (const auto& a = lib.downloads->artifact) {
      checks.push_back(file_check(relative_path_under(libraries, a->path), lib.name, a->path, a->sha1, a->size));
    }
    if (lib.downloads->classifiers) {
      auto classifier = natives_classifier(lib, profile);
      if (!classifier) continue;
      // The classifier map is keyed by the expanded name, so the architecture has to be filled in
      // before the lookup.
      const std::string key = expand_arch(*classifier, profile);
      auto it = lib.downloads->classifiers->find(key);
      if (it == lib.downloads->classifiers->end()) continue;
      checks.push_back(file_check(relative_path_under(libraries, it->second.path),
                                  fmt::format("{} (native: {})", lib.name, key), it->second.path, it->second.sha1,
                                  it->second.size));
    }
  }
  const stdfs::path indexes = game_dir / "assets" / "indexes";
  std::string index_text;  // the index as hashed: read once for both
  // Must stay the last entry, because the code after check_all takes the index from checks.back().
  checks.push_back(file_check(child_path(indexes, record.assetIndex.id + ".json"),
                              fmt::format("Asset index ({})", record.assetIndex.id),
                              fmt::format("assets/indexes/{}.json", record.assetIndex.id), record.assetIndex.sha1,
                              record.assetIndex.size, &index_text));
  // Set before the assets are checked, since verify_assets increments it once for each object.
  report.totalFiles = checks.size();
  check_all(checks, report);

  // Then a sample of the objects the index lists, unless the index is missing; a damaged
  // index is still read.
  const FileCheck& index = checks.back();
  // record() may have moved the name and path out of this entry, but file, exists and digest are
  // still intact.
  if (index.file && index.exists) {
    // After a successful hash the kept bytes are used, so the parsed text is exactly what was
    // hashed. Otherwise the file is read again.
    Result<std::string> text = index.digest ? Result<std::string>(std::move(index_text)) : fs::read_file(*index.file);
    if (text) {
      if (auto parsed = parse_asset_index_file(*text)) verify_assets(game_dir, *parsed, report);
    }
  }

  for (const auto& i : report.issues) {
    // Unverified issues fall in neither count, so verified, missing and corrupted need not add up
    // to totalFiles.
    if (i.kind == FailureKind::Missing) ++report.missing;
    if (i.kind == FailureKind::DigestMismatch) ++report.corrupted;
  }
  report.repaired = 0;

  // A damaged JAR does not start any better than a missing one.
  report.isPlayable = true;
  const std::string jar_suffix = ".jar";
  for (const auto& i : report.issues) {
    const bool damaged = i.kind == FailureKind::Missing || i.kind == FailureKind::DigestMismatch;
    if (!damaged) continue;
    // The length test comes first because a name shorter than the suffix would make the
    // subtraction wrap around. The client JAR has to be recognised by name, since its path under
    // versions/ is excluded by the next test.
    const bool client_like = i.name.size() >= jar_suffix.size() &&
                             i.name.compare(i.name.size() - jar_suffix.size(), jar_suffix.size(), jar_suffix) == 0 &&
                             i.name.find(record.id) != std::string::npos;
    // In practice this picks out libraries, whose paths are relative to the libraries folder. A
    // missing org/a/b.jar clears the flag, while a missing assets/objects/ab/... entry leaves the
    // version playable.
    const bool outside_assets = i.path.rfind("assets/", 0) != 0 && i.path.rfind("versions/", 0) != 0;
    if (client_like || outside_assets) {
      report.isPlayable = false;
      break;
    }
  }

  log::info(kTarget, "Integrity check for {}: {}/{} verified, {} missing, {} corrupted, playable: {}", version_id,
            report.verified, report.totalFiles, report.missing, report.corrupted, report.isPlayable);
  return report;
}

}  // namespace corvalith::commands::downloader
