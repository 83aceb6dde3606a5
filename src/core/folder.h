// An opened folder, and the files and folders below it used through its handle without ever
// following a symbolic link: a link planted below a data folder is an entry like any other,
// removed or moved itself, never passed through (openat with O_NOFOLLOW, fstatat without
// following, unlinkat, renameat). This is the one way to delete, move or write below the
// launcher's folders where the page names what (a profile's mods, its logs), and to read a
// file there on the page's behalf.
//
// Names are single components, checked like child_path (no "/", "." or ".."). A Folder owns
// its descriptor; it is movable, not copyable; distinct Folders may be used on any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvalith::fs {

// An open file descriptor, closed with the object.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset();
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

enum class EntryKind { File, Folder, Link, Other };

class Folder {
 public:
  // Opens `root`, which the launcher trusts as it stands (links followed: the user's data
  // folder may itself lie behind one), then each component of the relative path `below`
  // without following a link. With `create`, missing components are made. A component that is
  // a link, a file or missing fails with the system's text (ELOOP, ENOTDIR, ENOENT).
  static Result<Folder> open(const std::filesystem::path& root, const std::filesystem::path& below = {},
                             bool create = false);

  // A folder directly below this one, on the same terms.
  Result<Folder> child(std::string_view name, bool create = false) const;

  struct Entry {
    std::string name;  // the name's bytes as stored
    EntryKind kind;    // the entry itself, links not followed
  };
  // The entries in the order the system lists them; "." and ".." left out. Entries that
  // vanish while listed are skipped.
  std::vector<Entry> list() const;

  // The entry itself (links not followed), or none when it is missing or cannot be read.
  std::optional<struct stat> stat(std::string_view name) const;

  // Removes a file or a link (never what it points to); a missing entry is success.
  Status remove(std::string_view name) const;
  // Removes an empty folder.
  Status remove_folder(std::string_view name) const;
  // Removes an entry and, for a folder, everything in it; links inside are removed as links,
  // never entered. A missing entry is success.
  Status remove_tree(std::string_view name) const;
  // Makes a folder; "already there" fails with EEXIST.
  Status make_folder(std::string_view name) const;
  // Moves an entry (a link moves as a link) to `to_name` in `to`, replacing a file there.
  Status rename(std::string_view from, const Folder& to, std::string_view to_name) const;

  // A regular file directly below, opened for reading without blocking on a FIFO or a device
  // and without following a link: anything else fails with kNotRegularFile or the system's
  // text. The descriptor is blocking again when answered.
  Result<Fd> open_regular(std::string_view name) const;
  // Its whole content; more than `max_bytes` fails with "the file is larger than {} bytes".
  Result<std::string> read_regular(std::string_view name, uint64_t max_bytes = UINT64_MAX) const;
  // A new file (it must not exist; a link in its place fails), open for writing and reading.
  Result<Fd> create_file(std::string_view name, mode_t mode = 0644) const;
  // Writes `data` to a temporary file in the folder and renames it onto `name`, replacing a
  // file or a link there, never writing through one.
  Status write_atomic(std::string_view name, std::string_view data) const;

  // A new, empty folder directly below, named `prefix` and random characters, made by this call
  // (so nothing in it was planted): for work that must go through a path. It is removed, with
  // all it holds, when the Scratch ends; this Folder must outlive it.
  class Scratch;
  Result<Scratch> make_scratch(std::string_view prefix) const;

  // This folder named through its open descriptor ("/proc/self/fd/N"), for the calls that only
  // take a path (the downloaders): such a path resolves from the handle, so no link planted in
  // place of this folder or above it is passed through. Valid while this Folder lives; the
  // entry a call names below it must itself be one that call may follow or replace.
  std::filesystem::path through_handle() const;

  int fd() const { return fd_.get(); }
  // The folder as it was opened, for messages and for callers that still need a path.
  const std::filesystem::path& path() const { return path_; }

 private:
  Folder(Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::filesystem::path path_;
};

class Folder::Scratch {
 public:
  Scratch(const Folder& parent, std::string name, Folder folder)
      : name(std::move(name)), folder(std::move(folder)), parent_(&parent) {}
  Scratch(Scratch&& other) noexcept
      : name(std::move(other.name)), folder(std::move(other.folder)), parent_(std::exchange(other.parent_, nullptr)) {}
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch() {
    if (parent_) (void)parent_->remove_tree(name);
  }

  std::string name;
  Folder folder;

 private:
  const Folder* parent_;
};

}  // namespace corvalith::fs
