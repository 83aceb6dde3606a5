/*
 * Parses an asset index and builds the path of each stored object. parse_asset_index_file first
 * tries PlainIndex, a single forward pass with no backtracking, and hands the same text from its
 * start to the record reader when that gives up. Hashes are taken as plain text while parsing;
 * asset_object_path is where their form is checked.
 */
#include "minecraft/version/asset_index.h"

#include <optional>

#include "core/record.h"

namespace corvalith::minecraft::version {

namespace {

// Admits hex digits only, so a hash placed in a path can hold neither a separator nor dots.
bool is_hex40(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The plain shape nearly every index has, {"objects": {name: {"hash": h, "size": n}, ...}}
// with printable ASCII texts and plain integers, read without building a tree: an index has
// thousands of objects and is read on every install. Anything else (escapes, other keys,
// other number forms, any error) is left to the record reader, which has the messages.
class PlainIndex {
 public:
  explicit PlainIndex(std::string_view t) : p_(t.data()), end_(t.data() + t.size()) {}

  // Each step consumes input, and the first mismatch gives up the whole attempt; the partial map
  // is dropped. A name that occurs twice keeps its last object.
  std::optional<AssetIndexFile> read() {
    std::string_view key;
    if (!next('{') || !text(key) || key != "objects" || !next(':') || !next('{')) return std::nullopt;
    AssetIndexFile out;
    if (!peek('}')) {
      // A comma must be followed by another entry: after a trailing one, text meets the closing
      // brace and the attempt ends.
      do {
        std::string_view name;
        AssetObject object;
        if (!text(name) || !next(':') || !object_of(object)) return std::nullopt;
        out.objects.insert_or_assign(std::string(name), std::move(object));
      } while (next(','));
    }
    if (!next('}') || !next('}')) return std::nullopt;
    // Only white space may follow the last brace.
    skip_space();
    if (p_ != end_) return std::nullopt;
    return out;
  }

 private:
  bool object_of(AssetObject& o) {
    if (!next('{')) return false;
    bool hash = false, size = false;
    // Takes the two fields in either order. Two rounds that each need a field not seen before
    // leave both set at the end, so neither a repeated nor a missing one gets through.
    for (int field = 0; field < 2; ++field) {
      std::string_view key;
      if ((field == 1 && !next(',')) || !text(key) || !next(':')) return false;
      if (key == "hash" && !hash) {
        std::string_view h;
        if (!text(h)) return false;
        o.hash.assign(h);
        hash = true;
      } else if (key == "size" && !size) {
        if (!integer(o.size)) return false;
        size = true;
      } else {
        return false;
      }
    }
    return next('}');
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool peek(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }
  // Consumes `c` only on a match; otherwise just the white space before it is gone.
  bool next(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  // Gives a view into the input, without a copy, so callers copy what they keep. A backslash ends
  // the attempt, which is why the next quote is sure to be the closing one.
  bool text(std::string_view& out) {
    if (!next('"')) return false;
    const char* begin = p_;
    for (; p_ != end_ && *p_ != '"'; ++p_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
    }
    if (p_ == end_) return false;
    out = std::string_view(begin, static_cast<size_t>(p_ - begin));
    ++p_;
    return true;
  }
  bool integer(uint64_t& out) {
    skip_space();
    const char* begin = p_;
    uint64_t v = 0;
    // A longer run of digits may wrap `v`, which is defined for unsigned numbers; the digit count
    // below rejects it before `out` is set. A minus sign leaves no digits and is rejected there
    // too.
    for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) v = v * 10 + static_cast<uint64_t>(*p_ - '0');
    const auto digits = static_cast<size_t>(p_ - begin);
    // 19 digits always fit; leading zeros, fractions and exponents are the reader's to judge.
    if (digits == 0 || digits > 19 || (digits > 1 && *begin == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = v;
    return true;
  }

  const char* p_;
  const char* end_;
};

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

Result<AssetIndexFile> parse_asset_index_file(std::string_view text) {
  if (auto plain = PlainIndex(text).read()) return std::move(*plain);
  return rec::parse<AssetIndexFile>(text);
}

// Files each object under the first two digits of its hash: ab12... goes to
// assets/objects/ab/ab12.... The letter case is kept as given.
Result<std::string> asset_object_path(const std::filesystem::path& game_dir, const std::string& hash) {
  if (!is_hex40(hash)) return fail("Invalid asset hash: {}", hash);
  std::string p;
  // Covers what is added: 1 for the separator, 15 for the folders, 2 digits, 1 slash and 40 digits
  // make 59, so one allocation is enough.
  p.reserve(game_dir.native().size() + 60);
  p.append(game_dir.native());
  if (!p.empty() && p.back() != '/') p += '/';
  p.append("assets/objects/").append(hash, 0, 2).append(1, '/').append(hash);
  return p;
}

}  // namespace corvalith::minecraft::version
