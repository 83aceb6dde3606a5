// Files: atomic writes, whole reads, and the one place where OS errors become text.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace corvalith::fs {

namespace stdfs = std::filesystem;

// The system's message for an error code, as shown after the colon of an error text.
std::string os_error(const std::error_code& ec);
std::string os_error(int errno_value);

// Writes all of `data` to `fd`, going on after short writes and interrupted calls (EINTR).
// False on any other failure, with errno set by the failing write; some bytes may then have
// been written.
bool write_all(int fd, std::string_view data);

// Creates the folder and its missing parents; an existing folder is success.
Status create_dirs(const stdfs::path& dir);

// The whole content of a regular file. It is opened without blocking, so that a FIFO, a
// device or a socket in its place fails at once with kNotRegularFile instead of being read;
// a folder gives the system's text (EISDIR). A file that holds more than `max_bytes` fails
// with "the file is larger than {} bytes".
inline constexpr std::string_view kNotRegularFile = "not a regular file";
Result<std::string> read_file(const stdfs::path& path, uint64_t max_bytes = UINT64_MAX);

struct WriteOptions {
  bool private_file = false;  // 0600 file in a 0700 folder (files that hold secrets)
  // Flushed to the disk before the rename, and the rename after it. Off for files that are
  // only a hint or a cache, which a lost write merely sends back to the network.
  bool durable = true;
  // With durable: the folder is flushed after the rename too, so that the new name survives a
  // power loss at once. Without it a loss can leave the old whole file, never a torn one.
  bool sync_folder = true;
  // A regular file that already holds exactly `data` is left alone (no write, no flush).
  // Not with private_file, which also mends the file's mode.
  bool unless_same = false;
};
// Writes `data` to a temporary file beside `path` and renames it into place, so a reader
// sees the old or the new content, never a torn one.
Status write_file_atomic(const stdfs::path& path, std::string_view data, WriteOptions options = {});

// Moves an unreadable file aside ("<name>.corrupt-<UTC stamp>") instead of overwriting it.
Result<stdfs::path> keep_aside(const stdfs::path& path);

// Recursive delete that never follows symbolic links (a link is removed, not its target).
// A path that does not exist is success.
Status remove_all_no_follow(const stdfs::path& path);
// The same for `name` directly below the open folder `dir_fd` (which stays open).
Status remove_all_at(int dir_fd, const char* name);

// Whether anything is at the path, links followed (a dangling link is nothing); errors count
// as nothing.
bool path_exists(const stdfs::path& p);
// Whether the path itself names an entry, links not followed (a dangling link is one).
bool path_exists_no_follow(const stdfs::path& p);
// Removes a file, ignoring every failure (it may be gone already).
void remove_quietly(const stdfs::path& p);
// Copies through a temporary file beside `to`, so an interrupted copy never passes for the
// file; the temporary file is made as create_fresh_file makes it and renamed onto `to`,
// replacing a link there. The error is the system's text.
Status copy_file_into_place(const stdfs::path& from, const stdfs::path& to);

// A new, empty regular file at `path`, opened write-only: whatever had that name goes first
// (a link or a second name of another file as a name, never what it points at), and the file
// is made with O_EXCL | O_NOFOLLOW, so nothing planted there is written through. The
// descriptor, or -1 with errno set.
int create_fresh_file(const stdfs::path& path, mode_t mode = 0644);

// A path as text for the interface (invalid UTF-8 sequences become U+FFFD).
std::string display(const stdfs::path& path);

// The quoted, escaped form of a text or path for log lines: in double quotes, with quotes,
// backslashes and control characters escaped and bytes that are not UTF-8 as \xNN.
std::string debug_quoted_text(std::string_view text);
std::string debug_quoted(const stdfs::path& path);

}  // namespace corvalith::fs
