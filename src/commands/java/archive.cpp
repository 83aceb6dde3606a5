#include "commands/java/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/java/progress.h"
#include "commands/java/runtimes.h"
#include "core/archive.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"

namespace corvalith::commands::java {

namespace stdfs = std::filesystem;
using archive::Entry;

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

// The folders below one root, walked without following a link. Each one found (or made) a real
// folder is remembered by its relative path, so an entry checks only the parts new to it.
// Checking every part of every entry again, each check walking its whole path from the root,
// costs the cube of the nesting: 2,000 nested folders took over a billion path steps (107 s).
// Nothing this run does turns a folder into anything else: files and links never replace one.
class Folders {
 public:
  explicit Folders(stdfs::path root) : root_(std::move(root)) {}
  const stdfs::path& root() const { return root_; }

  // The first `count` parts must be real folders, not links; missing ones are made when
  // `create` is set (and recorded, so a failed run takes them back).
  Status real(const std::vector<std::string>& parts, size_t count, bool create, archive::Rollback* rollback = nullptr) {
    std::string rel;           // the first `count` parts, joined
    std::vector<size_t> ends;  // ends[i]: where the first i + 1 parts end in `rel`
    ends.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      if (i) rel += '/';
      rel += parts[i];
      ends.push_back(rel.size());
    }
    size_t known = count;
    while (known > 0 && !known_.contains(std::string_view(rel).substr(0, ends[known - 1]))) --known;
    if (known == count) return {};
    stdfs::path p = known ? root_ / rel.substr(0, ends[known - 1]) : root_;
    for (size_t i = known; i < count; ++i) {
      p /= parts[i];
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) return Error{fs::os_error(errno)};
        if (::mkdir(p.c_str(), 0777) != 0) {
          if (errno != EEXIST) return Error{fs::os_error(errno)};
        } else if (rollback) {
          rollback->made(p);
        }
        if (::lstat(p.c_str(), &st) != 0) return Error{fs::os_error(errno)};
      }
      if (S_ISLNK(st.st_mode)) return fail("{} is a symbolic link", fs::debug_quoted(p));
      if (!S_ISDIR(st.st_mode)) return Error{fs::os_error(ENOTDIR)};
      known_.insert(rel.substr(0, ends[i]));
    }
    return {};
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  stdfs::path root_;
  std::unordered_set<std::string, Hash, std::equal_to<>> known_;
};

// Makes room for a new file or link: an old file or link of that name goes, a folder stays
// (and the creation then fails on it).
void unlink_old(const stdfs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(p.c_str());
}

mode_t file_mode(const Entry& e) {
  // Executable bits stay; nothing from an archive becomes group- or world-writable.
  return (e.perm & 0755) | 0600;
}

bool is_zip(const stdfs::path& archive) {
  const std::string name = archive.filename().string();
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

// A runtime unpacks to a few hundred MiB, at most a few times its archive's size.
constexpr archive::Limits kRuntimeLimits{1u << 30, 20};

// Opens the archive for one pass over its entries.
Result<archive::Reader> open_reader(const stdfs::path& path, archive::Format format) {
  auto opened = archive::Reader::open_file(path, format, kRuntimeLimits, {.empty_ok = true});
  if (auto* e = std::get_if<archive::Reader::OpenError>(&opened)) {
    if (!e->opened) return fail("Failed to open archive: {}", e->cause);
    return fail("Failed to read {} archive: {}", archive::format_name(format), e->cause);
  }
  return std::move(std::get<archive::Reader>(opened));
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
void make_link(Folders& folders, const PendingLink& link, archive::Rollback& rollback) {
  const stdfs::path where = join(folders.root(), link.parts, link.parts.size());
  auto skip = [&](const std::string& why) {
    log::warn(kLogTarget, "[java] Skipped link {} -> {}: {}", fs::debug_quoted(where),
              fs::debug_quoted_text(link.target), why);
  };
  if (auto st = folders.real(link.parts, link.parts.size() - 1, true, &rollback); !st) return skip(st.error());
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
    if (auto st = folders.real(at, at.size(), false); !st) return skip(st.error());
  }
  struct stat st;
  if (::lstat(where.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return skip("a folder has that name");
  unlink_old(where);
  if (::symlink(link.target.c_str(), where.c_str()) != 0) return skip(fs::os_error(errno));
  rollback.made(where);
}

Status write_entry(archive::Reader& r, const Entry& e, Folders& folders, const std::vector<std::string>& parts,
                   const stdfs::path& out, archive::Rollback& rollback) {
  if (auto st = folders.real(parts, parts.size() - 1, true, &rollback); !st)
    return fail("Failed to create parent directory: {}", st.error());
  unlink_old(out);
  if (auto st = archive::write_entry_file(r, out, file_mode(e), rollback); !st) {
    // The file could not be made at all, or its content not written.
    struct stat made;
    if (::lstat(out.c_str(), &made) != 0) return fail("Failed to create file: {}", st.error());
    return fail("Failed to extract file: {}", st.error());
  }
  return {};
}

// A hard link inside the archive: only to a regular file already written below root.
Status write_hard_link(const Entry& e, Folders& folders, const std::vector<std::string>& parts, const stdfs::path& out,
                       bool& skipped, archive::Rollback& rollback) {
  skipped = true;
  auto target_rel = archive::normalized_entry_path(e.link);
  if (!target_rel || target_rel->empty()) return {};
  const auto target_parts = split_parts(*target_rel);
  if (!folders.real(target_parts, target_parts.size() - 1, false)) return {};
  const stdfs::path target = join(folders.root(), target_parts, target_parts.size());
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  skipped = false;
  if (auto s = folders.real(parts, parts.size() - 1, true, &rollback); !s)
    return fail("Failed to create parent directory: {}", s.error());
  unlink_old(out);
  if (::link(target.c_str(), out.c_str()) != 0) return fail("Failed to create file: {}", fs::os_error(errno));
  rollback.made(out);
  return {};
}

}  // namespace

Status extract_java_archive(const stdfs::path& path, const stdfs::path& target, std::string_view java_version,
                            std::string_view status) {
  const archive::Format format = is_zip(path) ? archive::Format::Zip : archive::Format::TarGz;
  const std::string_view format_text = archive::format_name(format);

  // A first pass counts the entries (a tar stream has no directory to say how many) and
  // refuses an archive that cannot be read through, or that holds more entries or deeper
  // ones than the reader's bounds, before anything is written.
  uint64_t count = 0;
  {
    CV_ASSIGN(auto r, open_reader(path, format));
    while (true) {
      auto e = r.next();
      if (!e) return fail("Failed to read {} archive: {}", format_text, e.error());
      if (!*e) break;
      if (auto st = r.skip(); !st) return fail("Failed to read {} archive: {}", format_text, st.error());
      ++count;
    }
  }

  CV_ASSIGN(auto r, open_reader(path, format));
  // Whatever this run made goes again unless it ends well: never half a runtime.
  archive::Rollback rollback;
  Folders folders(target);
  std::vector<PendingLink> links;
  for (uint64_t i = 0; i < count; ++i) {
    auto next = r.next();
    if (!next) return fail("Failed to read file from archive: {}", next.error());
    if (!*next) return fail("Failed to read file from archive: {}", "unexpected end of archive");
    const Entry& e = **next;

    auto rel = archive::normalized_entry_path(e.name);
    if (!rel) {
      log::warn(kLogTarget, "[java] Skipped archive entry outside the folder: {}", fs::debug_quoted_text(e.name));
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

    if (e.type == Entry::Type::HardLink) {
      if (rel->empty()) continue;
      bool skipped = false;
      CV_TRY(write_hard_link(e, folders, parts, out, skipped, rollback));
      if (skipped) {
        log::warn(kLogTarget, "[java] Skipped hard link {}", fs::debug_quoted_text(e.name));
        continue;
      }
    } else if (e.type == Entry::Type::Folder) {
      if (auto st = folders.real(parts, parts.size(), true, &rollback); !st)
        return fail("Failed to create directory: {}", st.error());
    } else if (e.type == Entry::Type::Symlink) {
      if (rel->empty() || e.link.empty() || !target_stays_inside(parts, e.link)) {
        log::warn(kLogTarget, "[java] Skipped link leaving the folder: {}", fs::debug_quoted_text(e.name));
        continue;
      }
      links.push_back({parts, e.link});
    } else if (e.type == Entry::Type::File && !rel->empty()) {
      CV_TRY(write_entry(r, e, folders, parts, out, rollback));
    } else {
      continue;  // devices, fifos, sockets: nothing a runtime needs
    }
    emit_java_setup_progress("extracting", status, share_of_100(i + 1, count), 100, java_version);
  }
  for (const auto& link : links) make_link(folders, link, rollback);
  rollback.commit();
  return {};
}

void unblock_files(const stdfs::path& folder) {
  log::info(kLogTarget, "[java] Unblock-File skipped: this platform marks no downloaded files ({})",
            fs::debug_quoted(folder));
}

}  // namespace corvalith::commands::java
