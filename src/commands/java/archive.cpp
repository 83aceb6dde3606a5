#include "commands/java/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "commands/java/progress.h"
#include "commands/java/runtimes.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"

namespace corvalith::commands::java {

namespace stdfs = std::filesystem;

namespace {

std::vector<std::string> split_parts(std::string_view rel) {
  std::vector<std::string> parts;
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    parts.emplace_back(rel.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return parts;
}

stdfs::path join(const stdfs::path& root, const std::vector<std::string>& parts, size_t count) {
  stdfs::path p = root;
  for (size_t i = 0; i < count; ++i) p /= parts[i];
  return p;
}

// Walks the first `count` parts below root: each must be a real folder, not a link; missing
// ones are made when `create` is set.
Status real_folders(const stdfs::path& root, const std::vector<std::string>& parts, size_t count,
                    bool create) {
  stdfs::path p = root;
  for (size_t i = 0; i < count; ++i) {
    p /= parts[i];
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT || !create) return Error{fs::os_error(errno)};
      if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return Error{fs::os_error(errno)};
      if (::lstat(p.c_str(), &st) != 0) return Error{fs::os_error(errno)};
    }
    if (S_ISLNK(st.st_mode)) return fail("{} is a symbolic link", fs::debug_quoted(p));
    if (!S_ISDIR(st.st_mode)) return Error{fs::os_error(ENOTDIR)};
  }
  return {};
}

// Makes room for a new file or link: an old file or link of that name goes, a folder stays
// (and the creation then fails on it).
void unlink_old(const stdfs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(p.c_str());
}

mode_t file_mode(archive_entry* e) {
  // Executable bits stay; nothing from an archive becomes group- or world-writable.
  return (archive_entry_perm(e) & 0755) | 0600;
}

struct Reader {
  archive* a = archive_read_new();
  int fd = -1;
  ~Reader() {
    archive_read_free(a);
    if (fd >= 0) ::close(fd);
  }
  std::string error() const {
    const char* s = archive_error_string(a);
    return s ? s : "unknown error";
  }
};

bool is_zip(const stdfs::path& archive) {
  const std::string name = archive.filename().string();
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

// Opens the archive for one pass over its entries.
Status open_reader(Reader& r, const stdfs::path& archive, std::string_view format) {
  r.fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd < 0) return fail("Failed to open archive: {}", fs::os_error(errno));
  if (is_zip(archive)) {
    archive_read_support_format_zip(r.a);
  } else {
    archive_read_support_filter_gzip(r.a);
    archive_read_support_format_tar(r.a);
  }
  archive_read_support_format_empty(r.a);
  if (archive_read_open_fd(r.a, r.fd, 64 * 1024) != ARCHIVE_OK)
    return fail("Failed to read {} archive: {}", format, r.error());
  return {};
}

Status copy_content(Reader& r, int out) {
  char buf[64 * 1024];
  while (true) {
    la_ssize_t n = archive_read_data(r.a, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) return fail("Failed to extract file: {}", r.error());
    const char* p = buf;
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail("Failed to extract file: {}", fs::os_error(errno));
      }
      p += w;
      n -= w;
    }
  }
}

struct PendingLink {
  std::vector<std::string> parts;  // the link's own path
  std::string target;              // as the archive gives it
};

// A link target judged on its text alone, from the folder that holds the link.
bool target_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos) return false;
  size_t depth = link_parts.size() - 1;
  for (const auto& part : split_parts(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

// Made after every other entry, when the folders a target passes through exist: each of them
// must be a real folder, so the system resolves the target exactly as it was judged.
void make_link(const stdfs::path& root, const PendingLink& link) {
  const stdfs::path where = join(root, link.parts, link.parts.size());
  auto skip = [&](const std::string& why) {
    log::warn(kLogTarget, "[java] Skipped link {} -> {}: {}", fs::debug_quoted(where),
              fs::debug_quoted_text(link.target), why);
  };
  if (auto st = real_folders(root, link.parts, link.parts.size() - 1, true); !st) return skip(st.error());
  std::vector<std::string> at(link.parts.begin(), link.parts.end() - 1);
  const auto target_parts = split_parts(link.target);
  for (size_t i = 0; i + 1 < target_parts.size(); ++i) {
    const auto& part = target_parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at.pop_back();  // target_stays_inside saw to it that there is one
      continue;
    }
    at.push_back(part);
    if (auto st = real_folders(root, at, at.size(), false); !st) return skip(st.error());
  }
  struct stat st;
  if (::lstat(where.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return skip("a folder has that name");
  unlink_old(where);
  if (::symlink(link.target.c_str(), where.c_str()) != 0) skip(fs::os_error(errno));
}

Status write_entry(Reader& r, archive_entry* e, const stdfs::path& root, const std::vector<std::string>& parts,
                   const stdfs::path& out) {
  if (auto st = real_folders(root, parts, parts.size() - 1, true); !st)
    return fail("Failed to create parent directory: {}", st.error());
  unlink_old(out);
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Failed to create file: {}", fs::os_error(errno));
  Status copied = copy_content(r, fd);
  if (copied && ::fchmod(fd, file_mode(e)) != 0) copied = fail("Failed to extract file: {}", fs::os_error(errno));
  if (::close(fd) != 0 && copied) copied = fail("Failed to extract file: {}", fs::os_error(errno));
  return copied;
}

// A hard link inside the archive: only to a regular file already written below root.
Status write_hard_link(archive_entry* e, const stdfs::path& root, const std::vector<std::string>& parts,
                       const stdfs::path& out, bool& skipped) {
  skipped = true;
  auto target_rel = safe_entry_path(archive_entry_hardlink(e));
  if (!target_rel || target_rel->empty()) return {};
  const auto target_parts = split_parts(*target_rel);
  if (!real_folders(root, target_parts, target_parts.size() - 1, false)) return {};
  const stdfs::path target = join(root, target_parts, target_parts.size());
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  skipped = false;
  if (auto s = real_folders(root, parts, parts.size() - 1, true); !s)
    return fail("Failed to create parent directory: {}", s.error());
  unlink_old(out);
  if (::link(target.c_str(), out.c_str()) != 0) return fail("Failed to create file: {}", fs::os_error(errno));
  return {};
}

}  // namespace

std::optional<std::string> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Status extract_java_archive(const stdfs::path& archive, const stdfs::path& target,
                            std::string_view java_version, std::string_view status) {
  const std::string_view format = is_zip(archive) ? "ZIP" : "tar.gz";

  // A first pass counts the entries (a tar stream has no directory to say how many) and
  // refuses an archive that cannot be read through before anything is written.
  uint64_t count = 0;
  {
    Reader r;
    CV_TRY(open_reader(r, archive, format));
    archive_entry* e = nullptr;
    while (true) {
      int rc = archive_read_next_header(r.a, &e);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail("Failed to read {} archive: {}", format, r.error());
      if (archive_read_data_skip(r.a) < ARCHIVE_WARN) return fail("Failed to read {} archive: {}", format, r.error());
      ++count;
    }
  }

  Reader r;
  CV_TRY(open_reader(r, archive, format));
  std::vector<PendingLink> links;
  for (uint64_t i = 0; i < count; ++i) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) return fail("Failed to read file from archive: {}", "unexpected end of archive");
    if (rc < ARCHIVE_WARN) return fail("Failed to read file from archive: {}", r.error());

    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    auto rel = safe_entry_path(name);
    if (!rel) {
      log::warn(kLogTarget, "[java] Skipped archive entry outside the folder: {}", fs::debug_quoted_text(name));
      continue;
    }
    const auto parts = split_parts(*rel);
    stdfs::path out = target;
    if (!rel->empty()) {
      auto checked = relative_path_under(target, *rel);
      if (!checked) {
        log::warn(kLogTarget, "[java] Skipped archive entry: {}", checked.error());
        continue;
      }
      out = *checked;
    }

    const auto type = archive_entry_filetype(e);
    const bool is_dir = type == AE_IFDIR || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
    if (archive_entry_hardlink(e) != nullptr) {
      if (rel->empty()) continue;
      bool skipped = false;
      CV_TRY(write_hard_link(e, target, parts, out, skipped));
      if (skipped) {
        log::warn(kLogTarget, "[java] Skipped hard link {}", fs::debug_quoted_text(name));
        continue;
      }
    } else if (is_dir) {
      if (auto st = real_folders(target, parts, parts.size(), true); !st)
        return fail("Failed to create directory: {}", st.error());
    } else if (type == AE_IFLNK) {
      const char* to = archive_entry_symlink(e);
      if (rel->empty() || !to || !target_stays_inside(parts, to)) {
        log::warn(kLogTarget, "[java] Skipped link leaving the folder: {}", fs::debug_quoted_text(name));
        continue;
      }
      links.push_back({parts, to});
    } else if (type == AE_IFREG && !rel->empty()) {
      CV_TRY(write_entry(r, e, target, parts, out));
    } else {
      continue;  // devices, fifos, sockets: nothing a runtime needs
    }
    emit_java_setup_progress("extracting", status, share_of_100(i + 1, count), 100, java_version);
  }
  for (const auto& link : links) make_link(target, link);
  return {};
}

void unblock_files(const stdfs::path& folder) {
  log::info(kLogTarget, "[java] Unblock-File skipped: this platform marks no downloaded files ({})",
            fs::debug_quoted(folder));
}

}  // namespace corvalith::commands::java
