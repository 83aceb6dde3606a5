// The loading of a launched version document with its `inheritsFrom` parents merged in (the
// installed loader itself is found through its row, loaders/loader_traits.h). Read-only, no
// state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "minecraft/version/version_model.h"

namespace corvalith::commands::launcher {

// Longest `inheritsFrom` chain followed; real chains have two or three links.
inline constexpr size_t kMaxInheritanceDepth = 16;

// The `inheritsFrom` of versions/<id>/<id>.json; none when the document names no parent or
// cannot be read.
std::optional<std::string> version_parent(const std::filesystem::path& game_data_dir, const std::string& version_id);

// versions/<id>/<id>.json, merged onto its parent chain. A chain that comes back to a version
// already on it fails with "Version inheritance cycle: a -> b -> a"; a longer chain than
// kMaxInheritanceDepth with "Version inheritance of {} is deeper than {} levels".
Result<minecraft::version::VersionDetails> load_version_json(const std::filesystem::path& game_data_dir,
                                                             const std::string& version_id);

}  // namespace corvalith::commands::launcher
