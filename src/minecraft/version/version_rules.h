// Parent merge of loader versions (`inheritsFrom`), the library rule check and the natives
// artifact. All functions are pure and thread-safe; the rule and natives functions take the
// platform profile they decide for (platform::current_profile() in the launcher).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "minecraft/version/version_model.h"
#include "platform/platform.h"

namespace corvalith::minecraft::version {

// group:artifact of group:artifact:version[:classifier]; a name with at most one colon is
// its own base coordinate.
std::string library_base_coordinate(std::string_view name);

// A child version (the parsed file, only read) merged onto its parent record (taken over).
// `version_id` is the name the child was loaded under (its folder), not the child's "id".
// Never fails: child keys of an unexpected JSON kind are ignored.
VersionDetails merge_parent_version(VersionDetails parent, const Json& child, const std::string& version_id);

// A Library from an already parsed value; none when the value does not read.
std::optional<Library> library_from_value(const Json& value);
// None when `value` is absent or not an array; otherwise the entries that read, in order.
std::optional<std::vector<Library>> libraries_from_value(const Json* value);

// The rule check: no rules applies; otherwise the last rule whose os is absent, nameless or
// names profile.os_name decides ("allow" applies, anything else does not). Arch is ignored.
bool library_applies(const Library& library, const platform::PlatformProfile& profile);

// The library's `natives` entry for the profile's system, as written (may hold "${arch}").
std::optional<std::string> natives_classifier(const Library& library, const platform::PlatformProfile& profile);
std::optional<std::string> windows_natives_classifier(const Library& library);

// "${arch}" replaced by the profile's word size ("64" or "32").
std::string expand_arch(std::string classifier, const platform::PlatformProfile& profile);

// The natives artifact of the library for the profile: its classifier with "${arch}"
// replaced, looked up in downloads.classifiers. None without natives for that system.
std::optional<Artifact> natives_artifact(const Library& library, const platform::PlatformProfile& profile);

}  // namespace corvalith::minecraft::version
