/*
 * Copies a JAR from a path on disk into a profile's mods folder and records it in that profile's
 * mod list. The source is opened once, copied to a temporary name inside the mods folder, checked
 * there as a ZIP archive and renamed to its own file name; the list entry follows last. Until the
 * rename, a JAR already there under that name is untouched. Slug and display name come from the
 * file name, not from the JAR's contents.
 */
#include "commands/mods/manual_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "commands/mods/mod_support.h"
#include "core/archive.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

namespace {

namespace stdfs = std::filesystem;

// Sole owner of a descriptor, closed on destruction. Copying is deleted because two owners would
// close the same number twice, perhaps after the system had reused it. A negative value means the
// open failed and nothing is closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Every entry header of the archive reads: a ZIP archive, not just a file with a ZIP name.
// No content is unpacked.
Status check_zip(int fd) {
  auto opened = archive::Reader::open_fd(fd, archive::Format::Zip, {}, {.warnings_fail = true});
  if (auto* e = std::get_if<archive::Reader::OpenError>(&opened)) return fail(e->cause);
  auto& reader = std::get<archive::Reader>(opened);
  // Success is reaching the end, where `next` gives an empty value; the first header that fails to
  // read ends the check with its cause.
  while (true) {
    auto next = reader.next();
    if (!next) return std::move(next).take_error();
    if (!*next) return {};
  }
}

// Copies the open source into `out`: the cause on failure.
Status copy_into(int source, const fs::Fd& out) {
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(source, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fs::os_error(errno));
    if (n == 0) break;
    if (!fs::write_all(out.get(), {buf, static_cast<size_t>(n)})) return fail(fs::os_error(errno));
  }
  // Flushed before the caller renames the copy, so a crash is less likely to leave the final name
  // on incomplete data, and late write errors surface here.
  if (::fsync(out.get()) != 0) return fail(fs::os_error(errno));
  return {};
}

// For "map.jar" this gives ".map.jar.copy-812-0.tmp": unique by process id and counter, and not
// ending in ".jar".
std::string temp_beside(const stdfs::path& target) {
  static std::atomic<uint64_t> counter{0};
  return fmt::format(".{}.copy-{}-{}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
}

std::string final_component(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A dot at position 0 does not count, so a file named just ".jar" is refused, as is "map.JAR",
// since case matters.
bool has_jar_extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "jar";
}

}  // namespace

// Joins the dash-separated parts up to the first one holding a digit: "Better-Map-1.2.jar" gives
// slug "better-map" and name "Better-Map". When the first part already has a digit, as in
// "3d-map.jar", the slug is empty and the name is the whole file name.
std::pair<std::string, std::string> manual_slug_and_name(std::string_view file_name) {
  std::string_view rest = file_name;
  while (rest.ends_with(".jar")) rest.remove_suffix(4);
  std::string joined;
  bool first = true;
  while (true) {
    const size_t dash = rest.find('-');
    const std::string_view part = rest.substr(0, dash);
    if (part.find_first_of("0123456789") != std::string_view::npos) break;
    if (!first) joined += '-';
    joined += part;
    first = false;
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  std::string slug = utf8::to_lower(joined);
  std::replace(slug.begin(), slug.end(), ' ', '-');
  std::string name = joined.empty() ? std::string(file_name) : joined;
  return {std::move(slug), std::move(name)};
}

Result<CustomModInfo> install_manual_mod(const std::string& profile_id, const std::string& source_path) {
  // The system calls below stop at a NUL while the extension check sees the whole string, so the
  // two could otherwise speak of different files.
  if (source_path.find('\0') != std::string::npos) return fail("Refused source path: it holds a NUL character");
  struct stat st;
  if (::stat(source_path.c_str(), &st) != 0) return fail("Source file does not exist");
  const std::string file_name = fs::display(stdfs::path(final_component(source_path)));
  if (!has_jar_extension(final_component(source_path))) return fail("Only .jar files are supported");

  CV_ASSIGN(stdfs::path mods_dir, profile_mods_dir(profile_id));
  auto target = child_path(mods_dir, file_name);
  if (!target) return fail("Refused mod file name {}: {}", fs::debug_quoted_text(file_name), target.error());
  // Opened below the game data folder without passing through a link: a "mods" linked
  // elsewhere is refused, never written into.
  auto mods = fs::Folder::open(platform::game_data_dir(), stdfs::path("profiles") / profile_id / "mods", true);
  if (!mods) return fail("Failed to create mods directory: {}", mods.error());
  const std::string target_name = target->filename().string();

  // Non-blocking, so that a FIFO or a device cannot hold the task; only a regular file is read.
  Fd source(::open(source_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!source.ok()) return fail("Failed to copy mod file: {}", fs::os_error(errno));
  // Asks the open descriptor, not the path, so the file examined is the one copied even if the
  // path changes meanwhile.
  if (::fstat(source.get(), &st) != 0) return fail("Failed to copy mod file: {}", fs::os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail("Failed to copy mod file: {}", fs::os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("Failed to copy mod file: not a regular file");
  // Non-blocking mode was needed only for the open; the copy loop expects ordinary blocking reads.
  if (int flags = ::fcntl(source.get(), F_GETFL); flags >= 0) ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK);

  const std::string temp = temp_beside(*target);
  auto out = mods->create_file(temp);
  if (!out) return fail("Failed to copy mod file: {}", out.error());
  auto abandon = [&](Error e) -> Error {
    (void)mods->remove(temp);
    return e;
  };
  if (auto copied = copy_into(source.get(), *out); !copied)
    return abandon(fail("Failed to copy mod file: {}", copied.error()));
  // Checks the copy rather than the source, so later changes to the source cannot alter what was
  // checked.
  if (auto zip = check_zip(out->get()); !zip) return abandon(fail("Not a JAR file: {}", zip.error()));
  out->reset();
  // Replaces a link at the target, never follows it.
  if (auto moved = mods->rename(temp, *mods, target_name); !moved)
    return abandon(fail("Failed to copy mod file: {}", moved.error()));

  CustomModInfo info;
  std::tie(info.slug, info.name) = manual_slug_and_name(file_name);
  info.filename = file_name;
  info.version = "manual";
  // When this fails the installation still succeeds and `file_size` keeps its initial value.
  if (auto placed = mods->stat(target_name)) info.file_size = static_cast<uint64_t>(placed->st_size);
  info.is_manual = true;
  info.installed_at = installed_at_now();

  // Comes after the rename, so a failed placement adds no entry to the list.
  CV_TRY(update_profile_mods(profile_id, [&](std::vector<CustomModInfo>& list) {
    list.push_back(info);
    return true;
  }));
  log::info(kLogTarget, "Manually installed mod {} for profile {}", file_name, profile_id);
  return info;
}

}  // namespace corvalith::commands::mods
