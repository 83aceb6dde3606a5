/*
 * Verifies a version, downloads the files found missing or corrupted, and verifies again. An issue
 * carries no URL or digest, so the version JSON is read a second time here and each issue is
 * matched back to its download entry by name or path. The matching relies on the exact strings
 * verify_profile_integrity puts into its issues, so both sides must change together. The objects
 * listed by the asset index have no branch here and are not fetched.
 */
#include "commands/downloader/repair.h"

#include <nlohmann/json.hpp>

#include "commands/downloader/seams.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "downloading/robust_downloader.h"
#include "minecraft/version/version_rules.h"

namespace corvalith::commands::downloader {

using namespace minecraft::version;

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::downloader";

// What a matched issue needs before it can be fetched; the digest comes from the version JSON, not
// from the issue.
struct RepairTarget {
  stdfs::path destination;
  std::string url;
  std::string sha1;
};

}  // namespace

// Returns an error when verification, reading the version documents or creating the downloader
// fails. A failed download is not an error: the file simply shows up again in the second report.
Result<IntegrityReport> repair_version_files(const stdfs::path& game_dir, const std::string& version_id,
                                             const platform::PlatformProfile& profile) {
  CV_ASSIGN(IntegrityReport first, verify_profile_integrity(game_dir, version_id, profile));
  if (first.issues.empty()) return first;

  const stdfs::path versions = game_dir / "versions";
  auto version_dir = child_path(versions, version_id);
  if (!version_dir) return fail("Failed to read version JSON: {}", version_dir.error());
  auto text = fs::read_file(*version_dir / (version_id + ".json"));
  if (!text) return fail("Failed to read version JSON: {}", text.error());
  auto value = parse_json(*text);
  if (!value) return fail("Failed to parse version JSON: {}", value.error());

  std::optional<std::string> parent;
  if (value->is_object()) {
    // An `inheritsFrom` that is not a string counts as no parent, the same rule verification uses,
    // so both agree on which folder holds the client JAR.
    if (auto it = value->find("inheritsFrom"); it != value->end() && it->is_string()) parent = it->get<std::string>();
  }
  VersionDetails record;
  stdfs::path client_destination;
  if (parent) {
    auto parent_dir = child_path(versions, *parent);
    if (!parent_dir) return fail("Failed to read parent version JSON: {}", parent_dir.error());
    auto parent_text = fs::read_file(*parent_dir / (*parent + ".json"));
    if (!parent_text) return fail("Failed to read parent version JSON: {}", parent_text.error());
    auto parent_record = parse_version_details(*parent_text);
    if (!parent_record) return fail("Failed to parse parent version JSON: {}", parent_record.error());
    record = merge_parent_version(std::move(parent_record).value(), *value, version_id);
    // An inheriting version has no client JAR of its own: with parent "1.20" the file is
    // versions/1.20/1.20.jar, whatever the child is called.
    client_destination = *parent_dir / (*parent + ".jar");
  } else {
    auto parsed = parse_version_details(*text);
    if (!parsed) return fail("Failed to parse version JSON: {}", parsed.error());
    record = std::move(parsed).value();
    client_destination = *version_dir / (version_id + ".jar");
  }

  auto downloader = downloading::robust_downloader_new(downloading::large_file_config(), download_retry_clock());
  if (!downloader) return fail("Failed to create downloader: {}", downloader.error());

  const stdfs::path libraries = game_dir / "libraries";
  uint64_t attempted = 0, repaired = 0;
  for (const auto& issue : first.issues) {
    // Unverified issues are left alone: the file could not be checked, which does not show that it
    // is damaged.
    if (issue.kind != downloading::FailureKind::Missing && issue.kind != downloading::FailureKind::DigestMismatch)
      continue;
    std::optional<RepairTarget> target;
    // Verification names the client JAR after the record's id, which comes from the JSON and may
    // differ from the folder name, so either name is accepted.
    if (issue.name == record.id + ".jar" || issue.name == version_id + ".jar") {
      target = RepairTarget{client_destination, record.downloads.client.url, record.downloads.client.sha1};
      log::info(kTarget, "Repairing client JAR: {}", target->destination.string());
    } else if (issue.name.rfind("Asset index", 0) == 0) {
      auto dest = child_path(game_dir / "assets" / "indexes", record.assetIndex.id + ".json");
      if (!dest) continue;
      target = RepairTarget{*dest, record.assetIndex.url, record.assetIndex.sha1};
      log::info(kTarget, "Repairing asset index: {}", target->destination.string());
    } else {
      for (const auto& lib : record.libraries) {
        // Library issues carry the artifact path exactly as the JSON gives it, so plain equality
        // finds the entry.
        if (!lib.downloads || !lib.downloads->artifact || lib.downloads->artifact->path != issue.path) continue;
        auto dest = relative_path_under(libraries, lib.downloads->artifact->path);
        // A path refused under the libraries folder ends the search with no target, and nothing is
        // fetched for it.
        if (!dest) break;
        target = RepairTarget{*dest, lib.downloads->artifact->url, lib.downloads->artifact->sha1};
        log::info(kTarget, "Repairing library: {} -> {}", lib.name, target->destination.string());
        (void)fs::create_dirs(target->destination.parent_path());
        break;
      }
    }
    if (!target) continue;
    // The old file stays until the new one has passed its digest: the downloader renames
    // over it only then, so a failed fetch never makes a damaged file a missing one.
    ++attempted;
    auto st = downloader->download(target->url, target->destination, net::ExpectedHash::sha1(target->sha1));
    if (st) ++repaired;
  }

  // With no download tried the files are unchanged, so the first report still holds and a second
  // round of hashing is spared.
  if (attempted == 0) return first;
  if (repaired > 0) log::info(kTarget, "Repaired {} files for version {}", repaired, version_id);
  // Verified again even when every fetch failed: the answer describes the files as they are now.
  CV_ASSIGN(IntegrityReport second, verify_profile_integrity(game_dir, version_id, profile));
  // Verification sets this to zero, so the count has to be filled in afterwards.
  second.repaired = repaired;
  return second;
}

}  // namespace corvalith::commands::downloader
