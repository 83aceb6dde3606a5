/*
 * Reads ZIP and gzip-compressed tar archives through libarchive under limits on size, entry count
 * and depth, and writes single entries to disk. A Reader is opened from a file, a descriptor or
 * memory; the caller then alternates next() with read(), read_all() or skip() for the current
 * entry. Unpacked bytes are counted over the Reader's whole life, not per entry. Entry names come
 * out raw, and normalized_entry_path turns one into a relative path. Rollback removes recorded
 * paths when it is destroyed.
 */
#include "core/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"

namespace corvalith::archive {

struct Reader::Impl {
  ::archive* a = archive_read_new();
  // Stays -1 for an archive in memory, which has no descriptor to close.
  int fd = -1;
  // The most bytes all entries together may unpack to; `taken` counts towards it and never passes
  // it.
  uint64_t allowance = UINT64_MAX;
  uint64_t taken = 0;
  uint32_t max_entries = 0;
  uint32_t max_depth = 0;
  uint64_t entries = 0;
  Strictness strictness;
  ~Impl() {
    // The libarchive handle goes first, since it reads through `fd` and does not close that
    // descriptor itself.
    archive_read_free(a);
    if (fd >= 0) ::close(fd);
  }
  std::string error() const {
    const char* s = archive_error_string(a);
    return s ? s : "unknown archive error";
  }
};

namespace {

// Only the requested format is enabled, so a file of the other kind is refused instead of being
// detected and read.
void support(::archive* a, Format format, Strictness strictness) {
  if (format == Format::Zip) {
    archive_read_support_format_zip(a);
  } else {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  }
  if (strictness.empty_ok) archive_read_support_format_empty(a);
}

// The smaller of the fixed and the ratio bound; a limit of 0 means that bound is off. A 2 MiB
// archive with ratio 100 and max_bytes of 100 MiB has a ratio bound of at least 200 MiB, so 100
// MiB holds. The floor keeps tiny archives from getting a uselessly small bound, and the division
// guards the product against overflow.
uint64_t allowance_of(Limits limits, uint64_t archive_size) {
  uint64_t out = limits.max_bytes ? limits.max_bytes : UINT64_MAX;
  if (limits.max_ratio) {
    const uint64_t by_ratio =
        archive_size > UINT64_MAX / limits.max_ratio ? UINT64_MAX : archive_size * limits.max_ratio;
    out = std::min(out, std::max(by_ratio, kRatioFloor));
  }
  return out;
}

// The parts of an entry name, counted without building them: empty and "." parts do not
// count, ".." does (so no name is judged shallower than it looks).
uint64_t depth_of(std::string_view name) {
  uint64_t depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    // The loop runs one step past the last character so that the final part is counted too.
    // "a/./b//c" gives 3, and so does "a/../b".
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    const size_t len = i - start;
    if (len > 0 && !(len == 1 && name[start] == '.')) ++depth;
    start = i + 1;
  }
  return depth;
}

}  // namespace

std::string_view format_name(Format f) { return f == Format::Zip ? "ZIP" : "tar.gz"; }

std::string too_large_text(uint64_t allowance) {
  // Whole MiB are shown as such: 3145728 reads "3 MiB", while 1500000 is given in bytes.
  if (allowance >= (1u << 20) && allowance % (1u << 20) == 0)
    return fmt::format("the archive unpacks to more than {} MiB", allowance >> 20);
  return fmt::format("the archive unpacks to more than {} bytes", allowance);
}

std::string too_many_entries_text(uint32_t max_entries) {
  return fmt::format("the archive holds more than {} entries", max_entries);
}

std::string too_deep_text(uint32_t max_depth) {
  return fmt::format("the archive nests an entry more than {} folders deep", max_depth);
}

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::variant<Reader, Reader::OpenError> Reader::open_file(const std::filesystem::path& file, Format format,
                                                          Limits limits, Strictness strictness) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // In OpenError, false marks a system error and true an error reported by libarchive.
  if (fd < 0) return OpenError{false, fs::os_error(errno)};
  // open_fd works on its own duplicate, so this descriptor is closed afterwards whether or not
  // opening succeeded.
  auto opened = open_fd(fd, format, limits, strictness);
  ::close(fd);
  return opened;
}

std::variant<Reader, Reader::OpenError> Reader::open_fd(int fd, Format format, Limits limits, Strictness strictness) {
  auto impl = std::make_unique<Impl>();
  impl->strictness = strictness;
  // The caller keeps its descriptor and must close it itself. From here each early return closes
  // the duplicate through ~Impl.
  impl->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (impl->fd < 0) return OpenError{false, fs::os_error(errno)};
  // The duplicate shares the file offset: the archive is read from its start.
  if (::lseek(impl->fd, 0, SEEK_SET) != 0) return OpenError{false, fs::os_error(errno)};
  struct stat st {};
  if (::fstat(impl->fd, &st) != 0) return OpenError{false, fs::os_error(errno)};
  impl->allowance = allowance_of(limits, static_cast<uint64_t>(st.st_size));
  impl->max_entries = limits.max_entries;
  impl->max_depth = limits.max_depth;
  support(impl->a, format, strictness);
  if (archive_read_open_fd(impl->a, impl->fd, 64 * 1024) != ARCHIVE_OK) return OpenError{true, impl->error()};
  return Reader(std::move(impl));
}

// libarchive reads straight from `bytes` without copying, so the buffer must outlive the Reader.
std::variant<Reader, Reader::OpenError> Reader::open_memory(std::string_view bytes, Format format, Limits limits,
                                                            Strictness strictness) {
  auto impl = std::make_unique<Impl>();
  impl->strictness = strictness;
  impl->allowance = allowance_of(limits, bytes.size());
  impl->max_entries = limits.max_entries;
  impl->max_depth = limits.max_depth;
  support(impl->a, format, strictness);
  if (archive_read_open_memory(impl->a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return OpenError{true, impl->error()};
  return Reader(std::move(impl));
}

uint64_t Reader::allowance() const { return impl_->allowance; }

// An empty optional means the archive is at its end. Data of the previous entry that was not read
// is passed over by libarchive.
Result<std::optional<Entry>> Reader::next() {
  archive_entry* e = nullptr;
  const int rc = archive_read_next_header(impl_->a, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  if (rc < ARCHIVE_WARN || (rc == ARCHIVE_WARN && impl_->strictness.warnings_fail)) return fail(impl_->error());
  // Counted before the test: with a limit of 3, the fourth entry fails. Without a limit nothing is
  // counted.
  if (impl_->max_entries && ++impl_->entries > impl_->max_entries)
    return fail(too_many_entries_text(impl_->max_entries));
  Entry out;
  const char* name = archive_entry_pathname(e);
  out.name = name ? name : "";
  if (impl_->max_depth && depth_of(out.name) > impl_->max_depth) return fail(too_deep_text(impl_->max_depth));
  out.perm = archive_entry_perm(e);
  // Tested before the file type, because a hard link is marked by its target and not by a type of
  // its own.
  if (const char* hard = archive_entry_hardlink(e)) {
    out.type = Entry::Type::HardLink;
    out.link = hard;
    return std::optional<Entry>(std::move(out));
  }
  const auto type = archive_entry_filetype(e);
  // A name ending in a slash or backslash is taken as a folder whatever type the archive states,
  // which covers archives that mark folders by name alone.
  if (type == AE_IFDIR || (!out.name.empty() && (out.name.back() == '/' || out.name.back() == '\\'))) {
    out.type = Entry::Type::Folder;
  } else if (type == AE_IFLNK) {
    out.type = Entry::Type::Symlink;
    const char* to = archive_entry_symlink(e);
    out.link = to ? to : "";
  } else if (type == AE_IFREG) {
    out.type = Entry::Type::File;
  }
  return std::optional<Entry>(std::move(out));
}

// Hands the current entry to `sink` in pieces of at most 64 KiB. The buffer is reused, so a sink
// must not keep the view after it returns.
Status Reader::read(const std::function<Status(std::string_view)>& sink) {
  char buf[64 * 1024];
  while (true) {
    const la_ssize_t n = archive_read_data(impl_->a, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) return fail(impl_->error());
    // Counted before the piece goes anywhere: past the bound nothing more is taken.
    if (static_cast<uint64_t>(n) > impl_->allowance - impl_->taken) return fail(too_large_text(impl_->allowance));
    impl_->taken += static_cast<uint64_t>(n);
    CV_TRY(sink(std::string_view(buf, static_cast<size_t>(n))));
  }
}

// Two bounds apply: `max_bytes` for this entry, and the Reader's allowance inside read(). On
// failure the text gathered so far is dropped.
Result<std::string> Reader::read_all(uint64_t max_bytes) {
  std::string out;
  CV_TRY(read([&](std::string_view piece) -> Status {
    if (piece.size() > max_bytes - out.size()) return fail(too_large_text(max_bytes));
    out.append(piece);
    return {};
  }));
  return out;
}

// Skipped data does not count towards the allowance.
Status Reader::skip() {
  if (archive_read_data_skip(impl_->a) < ARCHIVE_WARN) return fail(impl_->error());
  return {};
}

// Works on the text alone, without looking at the disk. "a/./b\..\c.txt" becomes "a/c.txt", while
// "a/../../x" climbs above the start and gives nullopt. A name such as "." or "a/.." gives an
// empty string, which the caller must expect.
std::optional<std::string> normalized_entry_path(std::string_view name) {
  // A zero byte would end the path early once it is passed on as a C string.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
  // A drive prefix such as "C:" is refused even with no slash after it.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Nothing is left to step out of, so this ".." would leave the target folder.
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

Rollback::~Rollback() {
  // Goes backwards through the recorded order, so files recorded after their folder are gone
  // before the folder is tried.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    struct stat st {};
    // lstat describes a link itself, so a link to a folder is unlinked and not treated as a
    // folder.
    if (::lstat(it->c_str(), &st) != 0) continue;
    // A folder goes only when empty: what stood in it before this extraction stays.
    if (S_ISDIR(st.st_mode))
      ::rmdir(it->c_str());
    else
      ::unlink(it->c_str());
  }
}

Status write_entry_file(Reader& reader, const std::filesystem::path& out, mode_t mode, Rollback& rollback) {
  // O_EXCL makes an existing file or link an error instead of overwriting it. The file stays
  // private to the owner while it is being filled.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fs::os_error(errno));
  // Recorded only after this call created the file, so a file that stood there before is never
  // handed to the rollback.
  rollback.made(out);
  Status copied = reader.read([fd](std::string_view piece) -> Status {
    if (!fs::write_all(fd, piece)) return fail(fs::os_error(errno));
    return {};
  });
  // The final mode is set last and through the descriptor, so the umask does not alter it.
  if (copied && ::fchmod(fd, mode) != 0) copied = fail(fs::os_error(errno));
  // Closes on every path, but reports a close error only if nothing failed earlier, which keeps
  // the first cause.
  if (::close(fd) != 0 && copied) copied = fail(fs::os_error(errno));
  return copied;
}

}  // namespace corvalith::archive
