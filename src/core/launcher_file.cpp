/*
 * Reads, replaces and tidies up files that a Spec describes, moving an unusable one aside instead
 * of writing over it. read and replace share two helpers: one loads the text and checks its
 * encoding, the other renames the file, logs that and emits an event. remove_stale_temporaries
 * works separately, on a folder's leftovers.
 */
#include "core/launcher_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>

#include "core/events.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/utf8.h"

namespace corvalith::launcher_file {

namespace stdfs = std::filesystem;

namespace {

// Renames what stands at the path aside, warning either way.
Status keep_aside(const Spec& f) {
  auto aside = fs::keep_aside(f.path);
  if (!aside) {
    log::warn(f.log_target, "Could not keep unreadable {} aside: {}", fs::debug_quoted(f.path), aside.error());
    return std::move(aside).take_error();
  }
  // A copy of a file that holds secrets stays as private as the file was.
  if (f.private_file) ::chmod(aside->c_str(), 0600);
  log::warn(f.log_target, "Kept unreadable {} aside as {}", fs::debug_quoted(f.path), fs::debug_quoted(*aside));
  const stdfs::path shown = f.shown.empty() ? f.path : f.shown;
  events::emit_kept(kSetAsideEvent,
                    rec::write(FileSetAside{fs::display(shown), fs::display(shown.parent_path() / aside->filename())}));
  return {};
}

}  // namespace

Result<std::string> read_utf8_file(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) return std::move(text).take_error();
  if (!utf8::valid(*text)) return fail("stream did not contain valid UTF-8");
  return std::move(text).value();
}

Contents read(const Spec& f) {
  struct stat st {};
  // stat follows links, so a dangling link is Missing here, though replace finds it with lstat and
  // keeps it aside.
  if (::stat(f.path.c_str(), &st) != 0) return {};
  auto text = read_utf8_file(f.path);
  if (text) return {Found::Text, std::move(text).value()};
  // Only this error moves the file at once; one with invalid UTF-8 stays where it is until
  // replace.
  if (text.error() == fs::kNotRegularFile) {
    // Reading it would wait for a writer (a FIFO) or never end (a device).
    log::warn(f.log_target, "{} is not a regular file; it is not read", fs::debug_quoted(f.path));
    (void)keep_aside(f);
  }
  return {Found::Unusable, {}};
}

Status replace(const Spec& f, std::string_view data) {
  struct stat link {};
  if (::lstat(f.path.c_str(), &link) == 0) {
    struct stat st {};
    const bool reachable = ::stat(f.path.c_str(), &st) == 0;
    // Anything but a folder is kept by default, a dangling link included; for a regular file its
    // text decides below.
    bool keep = !reachable || !S_ISDIR(st.st_mode);
    if (reachable && S_ISREG(st.st_mode)) {
      auto old = read_utf8_file(f.path);
      // `readable` is called only with valid UTF-8 and must be set: calling an empty std::function
      // throws.
      keep = !old || !f.readable(*old);
    }
    // Has to come before the atomic write, whose rename would take the old file's place.
    if (keep) CV_TRY(keep_aside(f));
  }
  return fs::write_file_atomic(f.path, data, {.private_file = f.private_file, .sync_folder = f.sync_folder});
}

void remove_stale_temporaries(const stdfs::path& dir, std::initializer_list<std::string_view> names) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string entry = it->path().filename().string();
    for (std::string_view name : names) {
      const std::string prefix = "." + std::string(name) + ".tmp-";
      if (!entry.starts_with(prefix)) continue;
      // A launcher that still runs may be writing it right now.
      const long pid = std::strtol(entry.c_str() + prefix.size(), nullptr, 10);
      // Signal 0 sends nothing and only tests whether the process exists; EPERM means it does,
      // under another user. Our own pid counts as stale, so call this before this process starts a
      // write in the folder.
      if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::unlink(it->path().c_str()) == 0)
        log::debug("corvalith_lib", "Removed the temporary file {} of an interrupted write",
                   fs::debug_quoted(it->path()));
    }
  }
}

// The pointer only selects the overload by its type; the record is built on the first call and
// shared afterwards.
const rec::Record<FileSetAside>& record_of(const FileSetAside*) {
  static const rec::Record<FileSetAside> r("FileSetAside", {
                                                               rec::required("file", &FileSetAside::file),
                                                               rec::required("aside", &FileSetAside::aside),
                                                           });
  return r;
}

}  // namespace corvalith::launcher_file
