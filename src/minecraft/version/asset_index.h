// The asset index (assets/indexes/<id>.json): asset names and the objects that hold them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::minecraft::version {

struct AssetObject {
  std::string hash;  // SHA-1, also the object's file name
  uint64_t size = 0;
  bool operator==(const AssetObject&) const = default;
};

struct AssetIndexFile {
  std::map<std::string, AssetObject> objects;  // asset name -> object, iterated by name
  bool operator==(const AssetIndexFile&) const = default;
};

// The error text is the reader's message and " at line L column C".
Result<AssetIndexFile> parse_asset_index_file(std::string_view text);

// An asset object's file: assets/objects/<first two>/<hash>; the hash must be 40 hex digits.
Result<std::filesystem::path> asset_object_path(const std::filesystem::path& game_dir,
                                                const std::string& hash);

}  // namespace corvalith::minecraft::version
