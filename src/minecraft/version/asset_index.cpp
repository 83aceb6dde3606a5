#include "minecraft/version/asset_index.h"

#include "core/record.h"

namespace corvalith::minecraft::version {

namespace {

bool is_hex40(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

const rec::Record<AssetObject>& record_of(const AssetObject*) {
  static const rec::Record<AssetObject> r("AssetObject", {
      rec::required("hash", &AssetObject::hash),
      rec::required("size", &AssetObject::size),
  });
  return r;
}

const rec::Record<AssetIndexFile>& record_of(const AssetIndexFile*) {
  static const rec::Record<AssetIndexFile> r("AssetIndexFile", {
      rec::required("objects", &AssetIndexFile::objects),
  });
  return r;
}

Result<AssetIndexFile> parse_asset_index_file(std::string_view text) { return rec::parse<AssetIndexFile>(text); }

Result<std::filesystem::path> asset_object_path(const std::filesystem::path& game_dir, const std::string& hash) {
  if (!is_hex40(hash)) return fail("Invalid asset hash: {}", hash);
  // One text, split into components once: thousands of these are made per version.
  std::string p = game_dir.native();
  if (!p.empty() && p.back() != '/') p += '/';
  p.append("assets/objects/").append(hash, 0, 2).append(1, '/').append(hash);
  return std::filesystem::path(std::move(p));
}

}  // namespace corvalith::minecraft::version
