/*
 * Finds files in the generated table and reads their bytes out of its blob. An entry from
 * find_asset() goes to the decoding functions or stored_stream() together with the same table,
 * since its offset only has meaning in that table's blob. Nothing is kept between calls.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <cstring>

namespace corvalith::shell {

// FNV-1a with the seed mixed into the start value. The slots are laid out by this hash, so a
// change here needs a table generated to match.
uint64_t asset_hash(std::string_view key, uint64_t seed) {
  uint64_t h = 0xCBF29CE484222325ull ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

const EmbeddedAsset* find_asset(const AssetTable& t, std::string_view path) {
  if (t.count == 0 || t.slot_count == 0) return nullptr;
  const int32_t i = t.slots[asset_hash(path, t.seed) & (t.slot_count - 1)];
  if (i < 0) return nullptr;
  const EmbeddedAsset& a = t.entries[i];
  // An unknown path can land in an occupied slot too, so the key itself is compared.
  return a.path == path ? &a : nullptr;
}

std::optional<std::string> decompress(const AssetTable& t, const EmbeddedAsset& a) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  std::string out;
  size_t avail_in = a.size;
  const uint8_t* next_in = t.blob + a.offset;
  char buf[1 << 16];
  BrotliDecoderResult r;
  // A stream that ends early leaves the loop asking for more input and is reported as damaged
  // below.
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string decompress_prefix(const AssetTable& t, const EmbeddedAsset& a, size_t n) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return {};
  std::string out(n, '\0');
  size_t avail_in = a.size;
  const uint8_t* next_in = t.blob + a.offset;
  size_t avail_out = n;
  uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data());
  // Stops once the buffer is full (needs more output) or the stream ends.
  BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
  BrotliDecoderDestroyInstance(s);
  // Drops the unwritten rest: with n = 16, a 5-byte file leaves avail_out at 11, so 5 bytes
  // remain.
  out.resize(n - avail_out);
  return out;
}

std::string_view stored_stream(const AssetTable& t, const EmbeddedAsset& a) {
  return {reinterpret_cast<const char*>(t.blob + a.offset), a.size};
}

std::string_view resource(const AssetTable& t, std::string_view name) {
  for (size_t i = 0; i < t.resource_count; ++i)
    if (name == t.resources[i].name)
      return {reinterpret_cast<const char*>(t.blob + t.resources[i].offset), t.resources[i].size};
  return {};
}

}  // namespace corvalith::shell
