// Verification of an installed version's files: offline, read-only. The client JAR, every
// library and native JAR that applies on the given platform and the asset index are hashed
// in full; asset objects are tested for presence and at most 50 of them are hashed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "downloading/failure_kind.h"
#include "minecraft/version/version_model.h"
#include "platform/platform.h"

namespace corvalith::commands::downloader {

struct IntegrityIssue {
  std::string name;
  std::string path;
  std::string issue;
  std::optional<uint64_t> actualSize;
  std::optional<uint64_t> expectedSize;
  // What `issue` says, for the counts and the repair (not part of the answer): Missing (the
  // asset summary too), DigestMismatch, or Unverified ("Failed to verify: ...").
  downloading::FailureKind kind = downloading::FailureKind::Unverified;
};

struct IntegrityReport {
  std::string versionId;
  uint64_t totalFiles = 0;
  uint64_t verified = 0;
  uint64_t missing = 0;
  uint64_t corrupted = 0;
  uint64_t repaired = 0;
  std::vector<IntegrityIssue> issues;
  bool isPlayable = true;
};

Json integrity_report_to_json(const IntegrityReport& r);

// Reads versions/<id>/<id>.json (and its parent's, one level) under `game_dir`.
Result<IntegrityReport> verify_profile_integrity(const std::filesystem::path& game_dir, const std::string& version_id,
                                                 const platform::PlatformProfile& profile);

}  // namespace corvalith::commands::downloader
