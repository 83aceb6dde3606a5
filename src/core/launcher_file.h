// The launcher's own JSON files in the launcher folder (settings.json, profiles.json,
// accounts.json): read without ever blocking, replaced without losing what the player had.
// A file that does not hold a readable record is kept aside (fs::keep_aside), never silently
// overwritten. Stateless; the callers decide what a missing or unusable file means.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::launcher_file {

struct Spec {
  std::filesystem::path path;
  std::string_view log_target;
  // Whether a text holds a whole record of this file.
  std::function<bool(std::string_view)> readable;
  // The file holds secrets: written 0600 in a 0700 folder, and a copy kept aside is 0600.
  bool private_file = false;
  // The path the player knows the file by, where `path` goes through an opened folder's
  // handle; empty: `path`.
  std::filesystem::path shown;
  // The folder is flushed after the rename (fs::WriteOptions::sync_folder).
  bool sync_folder = true;
};

// Told to the page once for every file kept aside: {"file": its path, "aside": the copy's},
// as the player knows them (events::emit_kept: also when no page listens yet).
inline constexpr std::string_view kSetAsideEvent = "launcher-file-set-aside";
struct FileSetAside {
  std::string file;
  std::string aside;
};
const rec::Record<FileSetAside>& record_of(const FileSetAside*);

enum class Found {
  Missing,   // its metadata cannot be read: as a rule, nothing is there
  Unusable,  // something is there, but no UTF-8 text could be read from it
  Text,
};

struct Contents {
  Found found = Found::Missing;
  std::string text;  // the whole file when found is Text
};

// Opens without blocking and reads only a regular file. Anything else in its place (a FIFO,
// a device, a socket) is never read: it is kept aside at once where possible, with a
// warning, and is Unusable. A folder is Unusable and stays.
Contents read(const Spec& file);

// Writes `data` atomically. What stands at the path first is kept aside (with a warning)
// unless it is a regular file whose text is `readable` or a folder (which stays, and the
// write then fails on its own). When the aside cannot be made, nothing is written. The error
// is the bare cause, for the caller's own "Failed to write ...: {}".
Status replace(const Spec& file, std::string_view data);

// Temporary files that an interrupted write left beside these files in `dir`
// (".<name>.tmp-<pid>-..."), removed unless the process that made them still runs.
void remove_stale_temporaries(const std::filesystem::path& dir, std::initializer_list<std::string_view> names);

// The file's whole text; an error when it cannot be read (as fs::read_file) or is not UTF-8
// ("stream did not contain valid UTF-8").
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace corvalith::launcher_file
