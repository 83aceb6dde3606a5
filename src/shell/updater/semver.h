// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvalith::shell::updater {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // identifiers after "-"; empty for a release
  std::string build;             // after "+"; takes no part in the order
};

Result<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive like strcmp: a pre-release sorts before its release, numeric
// identifiers compare as numbers and before alphanumeric ones, a longer list wins a tie.
int compare(const SemVer& a, const SemVer& b);

}  // namespace corvalith::shell::updater
