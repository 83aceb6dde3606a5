// The one archive reader (libarchive): ZIP (deflate, bzip2, xz, zstd) and tar.gz, from a file
// or from memory. What one reader hands out is bounded: the content of all its entries
// together may not pass its Limits (bytes in all, and a multiple of the archive's own size),
// so a small archive cannot unpack into gigabytes; a piece past the bound is refused before
// it is handed on. So are the number of entries and how deep their names nest, so a small
// archive cannot become hundreds of thousands of files or folders either. Entries become paths only through
// normalized_entry_path and the safe-path helper, and a Rollback takes back what an extraction wrote when it fails.
//
// Not thread-safe: a Reader has one owner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace corvalith::archive {

enum class Format { Zip, TarGz };

// "ZIP" or "tar.gz", as messages name the format.
std::string_view format_name(Format f);

// The entry bounds every extraction passes with room: a Java runtime holds about 500 entries
// nested about 10 deep, the game's natives jars some hundreds of entries, a loader installer a
// few hundred, the largest mods some tens of thousands (which is also the most a ZIP without
// its 64-bit extension can hold). Java packages and resource folders nest below 20.
inline constexpr uint32_t kMaxEntries = 65'536;
inline constexpr uint32_t kMaxDepth = 64;

struct Limits {
  uint64_t max_bytes = 0;              // the content of all entries together; 0: no bound
  uint32_t max_ratio = 0;              // and at most this many times the archive's size; 0: no bound
  uint32_t max_entries = kMaxEntries;  // entries next() hands out; 0: no bound
  uint32_t max_depth = kMaxDepth;      // name parts of one entry ("a/b/c" is 3); 0: no bound
};
// Content up to this much is never judged by the ratio: a small archive of text files
// legitimately unpacks to many times its size.
inline constexpr uint64_t kRatioFloor = 1u << 20;

// How strictly an archive is taken.
struct Strictness {
  bool empty_ok = false;       // an empty input is an archive without entries
  bool warnings_fail = false;  // a header the library only warns about fails next()
};

struct Entry {
  enum class Type { File, Folder, Symlink, HardLink, Other };
  std::string name;
  Type type = Type::Other;
  std::string link;  // a symbolic link's target, or the entry a hard link names
  mode_t perm = 0;
};

class Reader {
 public:
  // Errors: "{cause}" of opening the file (the system's text), or of the library refusing
  // the archive as a whole; `opened` tells the two apart.
  struct OpenError {
    bool opened = false;  // the file opened, the archive did not
    std::string cause;
  };
  static std::variant<Reader, OpenError> open_file(const std::filesystem::path& file, Format format, Limits limits,
                                                   Strictness strictness = {});
  // Reads an already opened file from its start through a duplicate of `fd`; the caller keeps
  // its own descriptor.
  static std::variant<Reader, OpenError> open_fd(int fd, Format format, Limits limits, Strictness strictness = {});
  static std::variant<Reader, OpenError> open_memory(std::string_view bytes, Format format, Limits limits,
                                                     Strictness strictness = {});

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The next entry, none after the last; fails with the library's text, or with
  // too_many_entries_text() or too_deep_text() for an entry past the bounds.
  Result<std::optional<Entry>> next();
  // The content of the entry `next` gave, in pieces. Fails with the library's text, the
  // sink's error, or too_large_text() before a piece that would pass the limits.
  Status read(const std::function<Status(std::string_view)>& sink);
  // The content whole, into memory; at most `max_bytes` of it (else too_large_text(max_bytes)).
  Result<std::string> read_all(uint64_t max_bytes);
  // Passes the entry's content over without handing it out.
  Status skip();

  // The most content this reader hands out in all.
  uint64_t allowance() const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "the archive unpacks to more than 40 MiB" (the whole bound in force, in MiB or bytes).
std::string too_large_text(uint64_t allowance);
// "the archive holds more than 65536 entries".
std::string too_many_entries_text(uint32_t max_entries);
// "the archive nests an entry more than 64 folders deep".
std::string too_deep_text(uint32_t max_depth);

// An entry name as a relative path ("a/b/c") under the target, or none when it holds a NUL, is
// absolute (root or drive), or climbs above the target. "/" and "\" separate parts; "." parts
// are dropped and ".." removes the part before it. "" names the target itself.
std::optional<std::string> normalized_entry_path(std::string_view name);

// Takes back what an extraction made (files, links, folders), newest first, unless it was
// committed. Only what this extraction created is recorded, so nothing that stood before
// is removed.
class Rollback {
 public:
  Rollback() = default;
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  ~Rollback();
  void made(std::filesystem::path p) { made_.push_back(std::move(p)); }
  void commit() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;
};

// Creates `out` (which must not exist) without following a link, writes the entry's content
// into it and gives it `mode`; records it with `rollback` once created. The cause on failure.
Status write_entry_file(Reader& reader, const std::filesystem::path& out, mode_t mode, Rollback& rollback);

}  // namespace corvalith::archive
