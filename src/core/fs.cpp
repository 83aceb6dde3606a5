/*
 * Provides path-based file operations: reading with a size bound, replacing files whole, removing
 * trees and turning names and errors into text. Writers fill a temporary file beside the target
 * and rename it into place, so a reader of the target sees the old content or the new, not a part.
 * Both tree removals check the top entry themselves and leave a folder's contents to the recursive
 * remove_contents. Failures become text through os_error, so errno has to be read before any
 * cleanup call can change it.
 */
#include "core/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "core/folder.h"
#include "core/utf8.h"

namespace corvalith::fs {

namespace {

// The result is copied into a std::string on return, which matters because `s` may point into the
// local buffer.
std::string errno_text(int e) {
  // strerror_r comes in two flavours; the GNU one may answer a static text instead of
  // filling the buffer.
  char buf[256] = {0};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* s = strerror_r(e, buf, sizeof buf);
#else
  const char* s = strerror_r(e, buf, sizeof buf) == 0 ? buf : "Unknown error";
#endif
  return s;
}

Error last_error() { return Error{os_error(errno)}; }

// Joins process id, counter and the low 24 bits of the steady clock (0 to 16777215). The leading
// dot hides the file in ordinary listings, and the file has to lie in the target's folder because
// rename cannot cross file systems.
std::string temp_name_for(const stdfs::path& path) {
  static std::atomic<uint64_t> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(ticks & 0xffffff);
}

// Removes the entries of the open folder `dfd`, then the folder itself is left to the caller.
// Works on descriptors so that a folder swapped for a link during the walk is never entered.
int remove_contents(int dfd) {
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    int e = errno;
    ::close(dfd);
    return e;
  }
  int result = 0;
  while (true) {
    // readdir answers null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0) result = errno;
      break;
    }
    const char* name = ent->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since readdir is already gone, which is what the caller wants.
      if (errno == ENOENT) continue;
      result = errno;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // If the folder was replaced by a link after the fstatat, O_NOFOLLOW makes this open fail
      // and the removal stops.
      int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        result = errno;
        break;
      }
      int e = remove_contents(child);
      if (e != 0) {
        result = e;
        break;
      }
      // The child has to be emptied first, because AT_REMOVEDIR removes only empty folders.
      if (::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        result = errno;
        break;
      }
    } else if (::unlinkat(::dirfd(dir), name, 0) != 0 && errno != ENOENT) {
      result = errno;
      break;
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

// Error number 2 reads "No such file or directory (os error 2)" in the C locale.
std::string os_error(int errno_value) {
  return errno_text(errno_value) + " (os error " + std::to_string(errno_value) + ")";
}

// write may take fewer bytes than offered, so the rest is offered again until none is left. On
// false, errno still holds the cause and part of the data may have been written.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string os_error(const std::error_code& ec) {
  // Only in these two categories is the value treated as an errno number; other categories number
  // their errors their own way and supply their own text.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error(ec.value());
  }
  return ec.message();
}

// Tries the deepest folder first and climbs only on ENOENT. For "a/b/c" with only "a" present,
// mkdir of "a/b/c" fails, the recursion makes "a/b", and the second mkdir makes "a/b/c". An empty
// path is success.
Status create_dirs(const stdfs::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int e = errno;
  struct stat st;
  if (e == EEXIST) {
    // stat follows links, so a link to a folder counts as the folder.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error{os_error(e)};
  }
  if (e != ENOENT) return Error{os_error(e)};
  const auto parent = dir.parent_path();
  // Without a parent to make, climbing further would never end.
  if (parent.empty() || parent == dir) return Error{os_error(e)};
  CV_TRY(create_dirs(parent));
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  e = errno;
  // The folder can exist by now: another process made it, or `dir` ends in a separator, as "a/b/"
  // has the parent "a/b", which the recursion just made.
  if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Error{os_error(e)};
}

Result<std::string> read_file(const stdfs::path& path, uint64_t max_bytes) {
  // Links are followed here, unlike in Folder::open_regular. O_NONBLOCK keeps a FIFO from holding
  // up the open before its type is checked.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return last_error();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return Error{os_error(EISDIR)};
  if (!S_ISREG(st.st_mode)) return Error{std::string(kNotRegularFile)};
  auto too_large = [&] { return fail("the file is larger than {} bytes", max_bytes); };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  // The size only saves reallocations; files such as those in /proc report 0 and still have
  // content, so the loop reads to the end regardless.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > max_bytes) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// Whether the regular file at `path` holds exactly `data`; any doubt answers no.
bool holds_exactly(const stdfs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return false;
  struct stat st {};
  // A different size settles the answer without reading any content.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != data.size())
    return false;
  std::string buf(64 * 1024, '\0');
  size_t at = 0;
  while (at < data.size()) {
    ssize_t n = ::read(fd.get(), buf.data(), std::min(buf.size(), data.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || data.compare(at, static_cast<size_t>(n), std::string_view(buf.data(), static_cast<size_t>(n))) != 0)
      return false;
    at += static_cast<size_t>(n);
  }
  // One more read has to find the end, or the file grew after fstat and only its beginning
  // matches. For empty `data` the loop is skipped and this read alone confirms it.
  char extra;
  return ::read(fd.get(), &extra, 1) == 0;
}

}  // namespace

// The order is write, sync, close, rename: until the rename the target keeps its old content, and
// a failure before it removes the temporary file. A link at `path` is replaced, not written
// through.
Status write_file_atomic(const stdfs::path& path, std::string_view data, WriteOptions options) {
  // A private file is rewritten even when its content matches, so that its mode and its folder's
  // mode are set again.
  if (options.unless_same && !options.private_file && holds_exactly(path, data)) return {};
  stdfs::path dir = path.parent_path();
  if (options.private_file) {
    const stdfs::path target_dir = dir.empty() ? stdfs::path(".") : dir;
    // Makes the folder with 0700 from the start where only the last level is missing. Otherwise
    // create_dirs makes the levels with ordinary modes, and the chmod below narrows the last one
    // only.
    if (::mkdir(target_dir.c_str(), 0700) != 0 && errno != EEXIST) {
      CV_TRY(create_dirs(target_dir));
    }
    if (::chmod(target_dir.c_str(), 0700) != 0) return last_error();
  }
  const stdfs::path tmp = (dir.empty() ? stdfs::path(".") : dir) / temp_name_for(path);
  // The umask narrows 0666 as usual: with umask 022 the file gets 0644.
  const mode_t mode = options.private_file ? 0600 : 0666;
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.ok()) return last_error();
  auto abandon = [&](int e) {
    fd.reset();
    ::unlink(tmp.c_str());
    return Error{os_error(e)};
  };
  // The umask can also take bits away from 0600; fchmod sets the mode exactly.
  if (options.private_file && ::fchmod(fd.get(), 0600) != 0) return abandon(errno);
  if (!write_all(fd.get(), data)) return abandon(errno);
  if (options.durable && ::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  if (!options.durable || !options.sync_folder) return {};
  // Makes the rename itself durable; a failure here leaves the new content in place anyway.
  Fd dfd(::open((dir.empty() ? stdfs::path(".") : dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.ok()) ::fsync(dfd.get());
  return {};
}

// Renames the file within its folder, adding ".corrupt-" and the UTC time to its name, and answers
// the new path. The content is kept as it was.
Result<stdfs::path> keep_aside(const stdfs::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = path.filename().string() + ".corrupt-" + stamp;
  stdfs::path target = path.parent_path() / base;
  struct stat st;
  // rename would replace a file of that name, so a free one is sought by adding "-1", "-2" and so
  // on. lstat counts a dangling link as taken too.
  for (int i = 1; ::lstat(target.c_str(), &st) == 0; ++i) {
    target = path.parent_path() / (base + "-" + std::to_string(i));
  }
  if (::rename(path.c_str(), target.c_str()) != 0) return last_error();
  return target;
}

// Removes `name` below `dir_fd` with all it holds; a missing entry is success. The caller keeps
// `dir_fd`, while the descriptor opened here passes to remove_contents, which closes it.
Status remove_all_at(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  int dfd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return last_error();
  if (int e = remove_contents(dfd); e != 0) return Error{os_error(e)};
  if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

// Does the same as remove_all_at for a whole path. Only the last component is kept from being
// followed; links in the folders above it are resolved as usual.
Status remove_all_no_follow(const stdfs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return last_error();
  if (int e = remove_contents(dfd); e != 0) return Error{os_error(e)};
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

// Follows links, so a dangling link answers false here and true in path_exists_no_follow. An error
// also answers false.
bool path_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec);
}

bool path_exists_no_follow(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

void remove_quietly(const stdfs::path& p) {
  std::error_code ec;
  stdfs::remove(p, ec);
}

// Answers a descriptor the caller must close, or -1 with errno set. O_EXCL guarantees a newly made
// file, so whatever stood at the path is unlinked first, a link as the link itself; a folder there
// makes the unlink fail.
int create_fresh_file(const stdfs::path& path, mode_t mode) {
  for (int tries = 0; tries < 3; ++tries) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;  // something keeps putting an entry back
  return -1;
}

Status copy_file_into_place(const stdfs::path& from, const stdfs::path& to) {
  stdfs::path tmp = to;
  tmp += ".copy.tmp";
  Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  // Passes on the permission bits alone, without set-user-ID, set-group-ID or sticky, and the
  // umask may narrow them further.
  Fd out(create_fresh_file(tmp, st.st_mode & 0777));
  if (!out.ok()) return last_error();
  auto abandon = [&](int e) {
    out.reset();
    ::unlink(tmp.c_str());
    return Error{os_error(e)};
  };
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    if (n == 0) break;
    if (!write_all(out.get(), std::string_view(buf, static_cast<size_t>(n)))) return abandon(errno);
  }
  // close can report a late write error, so it is checked before the rename replaces `to`.
  if (::close(out.release()) != 0) return abandon(errno);
  if (::rename(tmp.c_str(), to.c_str()) != 0) return abandon(errno);
  return {};
}

std::string display(const stdfs::path& path) { return utf8::mend(path.native(), utf8::Replace::EachMaximalSubpart); }

std::string debug_quoted_text(std::string_view s) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A valid multi-byte sequence passes as it is; a stray byte is shown as \xNN.
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // substr cuts off at the end of the text, so a truncated sequence gives a shorter string here,
    // and the length check below turns it down.
    std::string one(s.substr(i, len));
    // The lead byte only suggests a length; the sequence counts as valid when display leaves it
    // unchanged. Otherwise one byte is escaped and the scan resumes at the next, so a valid
    // character right after a stray byte is still found.
    if (len != 0 && i + len <= n && display(stdfs::path(one)) == one) {
      out += one;
      i += len;
    } else {
      out += fmt::format("\\x{:02X}", c);
      ++i;
    }
  }
  out += "\"";
  return out;
}

std::string debug_quoted(const stdfs::path& path) { return debug_quoted_text(path.native()); }

}  // namespace corvalith::fs
