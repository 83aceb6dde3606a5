// The embedded interface: the table generated at build time by tools/embed_ui.py. Every
// file is one Brotli stream in a linked blob; the lookup is a static perfect hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalith::shell {

// Placeholders that the embedder writes into HTML pages; the asset server replaces each
// occurrence with a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__CORVALITH_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__CORVALITH_SCRIPT_NONCE__";
// Stands in the entry page's `corvalith-endpoints` meta tag; replaced by the remote base
// addresses in force, so a mirror or test set by environment reaches the page too.
inline constexpr std::string_view kEndpointsPlaceholder = "__CORVALITH_ENDPOINTS__";

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  uint64_t offset;        // into the blob
  uint64_t size;          // compressed bytes
};

struct PageHashes {
  std::string_view path;
  const std::string_view* hashes;  // "'sha256-...'" of the page's inline scripts
  size_t count;
};

struct EmbeddedResource {
  const char* name;  // "app_icon", "tray_icon"
  uint64_t offset;
  uint64_t size;  // stored as is
};

struct AssetTable {
  const EmbeddedAsset* entries;
  size_t count;
  const int32_t* slots;  // entry index or -1; size is a power of two
  size_t slot_count;
  uint64_t seed;
  const unsigned char* blob;
  const std::string_view* script_hashes;  // every .js file, ordered by path ignoring case
  size_t script_hash_count;
  const PageHashes* pages;
  size_t page_count;
  const EmbeddedResource* resources;
  size_t resource_count;
  bool placeholder;  // built without ui/dist
};

const AssetTable& embedded_table();

uint64_t asset_hash(std::string_view key, uint64_t seed);
// Constant time, no allocation, at most one key compared.
const EmbeddedAsset* find_asset(const AssetTable& t, std::string_view path);
// The uncompressed bytes, or nothing when the stream is damaged.
std::optional<std::string> decompress(const AssetTable& t, const EmbeddedAsset& a);
// At most the first `n` uncompressed bytes (to recognise the file's type), decoding no more.
std::string decompress_prefix(const AssetTable& t, const EmbeddedAsset& a, size_t n);
// The file's Brotli stream as it is stored; lives as long as the table.
std::string_view stored_stream(const AssetTable& t, const EmbeddedAsset& a);
std::string_view resource(const AssetTable& t, std::string_view name);

}  // namespace corvalith::shell
