#include "commands/settings/dir_entries.h"

#include <sys/stat.h>

namespace corvalith::commands::settings {

namespace stdfs = std::filesystem;

std::optional<stdfs::directory_iterator> open_dir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  return it;
}

std::optional<stdfs::directory_entry> next_dir_entry(stdfs::directory_iterator& it) {
  const stdfs::directory_iterator end;
  while (it != end) {
    stdfs::directory_entry entry = *it;
    std::error_code ec;
    it.increment(ec);
    if (ec) it = end;  // the listing broke off: what was read so far stands
    // An entry whose type cannot be told is one that could not be read.
    std::error_code sec;
    entry.symlink_status(sec);
    if (!sec) return entry;
  }
  return std::nullopt;
}

bool metadata_readable(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace corvalith::commands::settings
