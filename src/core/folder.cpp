/*
 * Does file and folder work relative to an open directory descriptor, so an operation reaches what
 * the handle names and does not resolve the whole path again. Folder::open walks down one
 * component at a time and child takes one more such step, both through open_below. Methods that
 * take a name have it checked before it reaches a system call on the held descriptor. read_regular
 * builds on open_regular, and write_atomic on create_file. Failures carry the system's error text,
 * except that list and stat drop the reason and answer empty.
 */
#include "core/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/fs.h"
#include "core/random.h"
#include "core/safe_path.h"

namespace corvalith::fs {

namespace {

// O_NOFOLLOW covers only the last component of a path, which is enough because open_below is given
// single names.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error errno_error(int e) { return Error{os_error(e)}; }

// Asks child_path only for its verdict on the name; the path it builds is dropped.
Status check_name(std::string_view name) {
  CV_TRY(child_path({}, name));
  return {};
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Opens (and with `create` makes) `name` below `dfd` as a folder, never through a link.
Result<Fd> open_below(int dfd, const std::string& name, bool create) {
  Fd fd(::openat(dfd, name.c_str(), kDirFlags));
  if (!fd.ok() && errno == ENOENT && create) {
    // EEXIST here means another process or thread made the entry after the first open; the second
    // open then decides whether it is a folder.
    if (::mkdirat(dfd, name.c_str(), 0777) != 0 && errno != EEXIST) return errno_error(errno);
    fd = Fd(::openat(dfd, name.c_str(), kDirFlags));
  }
  if (!fd.ok()) {
    // With O_DIRECTORY the system answers a link with ENOTDIR; say what stands there.
    struct stat st;
    if (errno == ENOTDIR && ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return errno_error(ELOOP);
    return errno_error(errno);
  }
  return fd;
}

// The process id separates running processes and the counter separates calls within one: "a.txt"
// in process 4242 gives ".a.txt.tmp-4242-0", then ".a.txt.tmp-4242-1".
std::string temp_name(std::string_view name) {
  static std::atomic<uint64_t> counter{0};
  return "." + std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // A second reset must not close the number again, since the system may have given it to another
  // file by then.
  fd_ = -1;
}

Result<Folder> Folder::open(const std::filesystem::path& root, const std::filesystem::path& below, bool create) {
  if (root.empty()) return fail("no folder given");
  if (create) CV_TRY(create_dirs(root));
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return errno_error(errno);
  std::filesystem::path path = root;
  for (const auto& part : below) {
    const std::string name = part.string();
    if (name.empty()) continue;  // a trailing separator
    CV_TRY(check_name(name));
    CV_ASSIGN(Fd next, open_below(fd.get(), name, create));
    // Closes the handle of the level above; the walk needs only the newest one.
    fd = std::move(next);
    path /= part;
  }
  return Folder(std::move(fd), std::move(path));
}

Result<Folder> Folder::child(std::string_view name, bool create) const {
  CV_TRY(check_name(name));
  CV_ASSIGN(Fd fd, open_below(fd_.get(), std::string(name), create));
  return Folder(std::move(fd), path_ / std::string(name));
}

// Opening "." makes a new open file description with its own read position, so each listing starts
// at the beginning; a dup would share the position with fd_. A folder that cannot be opened gives
// the same empty list as one without entries.
std::vector<Folder::Entry> Folder::list() const {
  std::vector<Entry> out;
  // fdopendir takes the descriptor it is given: list through a copy.
  int copy = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return out;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return out;
  }
  while (dirent* ent = ::readdir(dir)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd_.get(), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({ent->d_name, kind_of(st.st_mode)});
  }
  ::closedir(dir);
  return out;
}

std::optional<struct stat> Folder::stat(std::string_view name) const {
  if (!check_name(name)) return std::nullopt;
  struct stat st;
  if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

Status Folder::remove(std::string_view name) const {
  CV_TRY(check_name(name));
  // Flag 0 makes unlinkat refuse folders, so those need remove_folder or remove_tree.
  if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0 && errno != ENOENT) return errno_error(errno);
  return {};
}

Status Folder::remove_folder(std::string_view name) const {
  CV_TRY(check_name(name));
  // Unlike remove, a missing entry is a failure here, and so is a folder that still holds
  // something.
  if (::unlinkat(fd_.get(), std::string(name).c_str(), AT_REMOVEDIR) != 0) return errno_error(errno);
  return {};
}

Status Folder::remove_tree(std::string_view name) const {
  CV_TRY(check_name(name));
  return remove_all_at(fd_.get(), std::string(name).c_str());
}

Result<Folder::Scratch> Folder::make_scratch(std::string_view prefix) const {
  for (int attempt = 0;; ++attempt) {
    std::string name = fmt::format("{}{:016x}", prefix, random::u64());
    CV_TRY(check_name(name));
    if (::mkdirat(fd_.get(), name.c_str(), 0700) != 0) {
      // Only a name collision is retried, with a new random number each time: attempts 0 to 8, so
      // nine tries before EEXIST is reported.
      if (errno == EEXIST && attempt < 8) continue;
      return errno_error(errno);
    }
    CV_ASSIGN(Folder made, child(name));
    return Scratch(*this, std::move(name), std::move(made));
  }
}

// "/proc/self" is resolved by the process that uses the path, so the text means nothing in another
// process.
std::filesystem::path Folder::through_handle() const {
  return std::filesystem::path("/proc/self/fd") / std::to_string(fd_.get());
}

Status Folder::make_folder(std::string_view name) const {
  CV_TRY(check_name(name));
  if (::mkdirat(fd_.get(), std::string(name).c_str(), 0777) != 0) return errno_error(errno);
  return {};
}

Status Folder::rename(std::string_view from, const Folder& to, std::string_view to_name) const {
  CV_TRY(check_name(from));
  CV_TRY(check_name(to_name));
  // Both folders must be on the same file system; renameat does not copy across.
  if (::renameat(fd_.get(), std::string(from).c_str(), to.fd(), std::string(to_name).c_str()) != 0)
    return errno_error(errno);
  return {};
}

Result<Fd> Folder::open_regular(std::string_view name) const {
  CV_TRY(check_name(name));
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type check below
  // can refuse it.
  Fd fd(::openat(fd_.get(), std::string(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno_error(errno);
  struct stat st;
  // Checks the opened file and not the name, so what is checked is what the caller reads even if
  // the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return errno_error(errno);
  if (S_ISDIR(st.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<std::string> Folder::read_regular(std::string_view name, uint64_t max_bytes) const {
  CV_ASSIGN(Fd fd, open_regular(name));
  auto too_large = [&] { return fail("the file is larger than {} bytes", max_bytes); };
  struct stat st;
  // Refuses by size before reading anything; the check in the loop still holds the bound if the
  // file grows afterwards.
  if (::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (n == 0) break;
    // With max_bytes 100000, a first piece of 65536 bytes leaves room for 34464 more; one byte
    // beyond that fails and the content read so far is dropped.
    if (out.size() + static_cast<size_t>(n) > max_bytes) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<Fd> Folder::create_file(std::string_view name, mode_t mode) const {
  CV_TRY(check_name(name));
  Fd fd(::openat(fd_.get(), std::string(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.ok()) return errno_error(errno);
  return fd;
}

Status Folder::write_atomic(std::string_view name, std::string_view data) const {
  CV_TRY(check_name(name));
  const std::string tmp = temp_name(name);
  CV_ASSIGN(Fd fd, create_file(tmp));
  // Takes the error number as an argument because closing and unlinking may overwrite errno before
  // the text is made.
  auto abandon = [&](int e) -> Error {
    fd.reset();
    ::unlinkat(fd_.get(), tmp.c_str(), 0);
    return errno_error(e);
  };
  if (!write_all(fd.get(), data)) return abandon(errno);
  // The content must reach the disk before the rename, or a crash could leave `name` pointing at
  // an incomplete file.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // release gives up ownership first, so the reset in abandon does not close the same number twice
  // when close fails.
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::renameat(fd_.get(), tmp.c_str(), fd_.get(), std::string(name).c_str()) != 0) return abandon(errno);
  ::fsync(fd_.get());
  return {};
}

}  // namespace corvalith::fs
