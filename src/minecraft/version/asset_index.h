// The asset index (assets/indexes/<id>.json): asset names and the objects that hold them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/record_fwd.h"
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

const rec::Record<AssetObject>& record_of(const AssetObject*);
const rec::Record<AssetIndexFile>& record_of(const AssetIndexFile*);

// The error text is the reader's message and " at line L column C".
Result<AssetIndexFile> parse_asset_index_file(std::string_view text);

// An asset object's file: assets/objects/<first two>/<hash>; the hash must be 40 hex digits.
// Text rather than a path object: thousands are made per version.
Result<std::string> asset_object_path(const std::filesystem::path& game_dir, const std::string& hash);

}  // namespace corvalith::minecraft::version
