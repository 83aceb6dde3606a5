#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/folder.h"
#include "core/fs.h"

namespace corvalith::log {

namespace detail {
int g_max_level = static_cast<int>(Level::Debug);
}

namespace {

std::mutex g_sinks_mutex;  // guards g_sinks
std::vector<std::shared_ptr<Sink>> g_sinks;

class StdoutSink : public Sink {
 public:
  void write(const Record&, const std::string& line) override {
    std::string out = line + "\n";
    std::lock_guard lock(mutex_);
    fs::write_all(STDOUT_FILENO, out);
  }

 private:
  std::mutex mutex_;  // keeps lines whole on a pipe
};

class ChannelSink : public Sink {
 public:
  explicit ChannelSink(std::function<void(std::string, int)> deliver) : deliver_(std::move(deliver)) {}
  void write(const Record& r, const std::string& line) override { deliver_(line, 6 - static_cast<int>(r.level)); }

 private:
  std::function<void(std::string, int)> deliver_;
};

// The log folder, made when missing, then opened without following a link in its own place:
// a `logs` that is a link fails (ELOOP) and is left alone. What lies above it is trusted as
// the launcher folder is.
Result<fs::Folder> open_log_folder(const std::filesystem::path& folder) {
  CV_TRY(fs::create_dirs(folder));  // never makes anything through a link in the folder's place
  const std::filesystem::path parent = folder.parent_path();
  if (!folder.has_filename()) return fs::Folder::open(folder);
  return fs::Folder::open(parent.empty() ? std::filesystem::path(".") : parent, folder.filename());
}

// The log file of the folder opened for appending, created when missing, never through a link
// (a link in its place is removed, its target untouched) and never blocking on a FIFO. A file
// that has a second name, maybe outside the folder, is replaced by a fresh one: appending
// would write there too.
Result<int> open_log_file(const fs::Folder& dir, const std::string& name) {
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  fs::Fd fd(::openat(dir.fd(), name.c_str(), flags, 0644));
  if (!fd.ok() && errno == ELOOP) {
    CV_TRY(dir.remove(name));
    fd = fs::Fd(::openat(dir.fd(), name.c_str(), flags, 0644));
  }
  if (!fd.ok()) return fail(fs::os_error(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(fs::os_error(errno));
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    fd.reset();
    CV_TRY(dir.remove(name));
    fd = fs::Fd(::openat(dir.fd(), name.c_str(), flags | O_EXCL, 0644));
    if (!fd.ok()) return fail(fs::os_error(errno));
    if (::fstat(fd.get(), &st) != 0) return fail(fs::os_error(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(fs::kNotRegularFile));
  if (int f = ::fcntl(fd.get(), F_GETFL); f >= 0) ::fcntl(fd.get(), F_SETFL, f & ~O_NONBLOCK);
  return fd.release();
}

// Writes `data` to the end of the file, or nothing: the part of a write cut short (a full
// disk) is taken back, so that the file holds whole lines only.
bool append_whole(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    const int e = errno;
    struct stat st {};
    if (done != 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= done)
      (void)::ftruncate(fd, st.st_size - static_cast<off_t>(done));
    errno = e;
    return false;
  }
  return true;
}

class FileSink : public Sink {
 public:
  FileSink(int fd, std::filesystem::path folder, std::string name)
      : fd_(fd), folder_(std::move(folder)), name_(std::move(name)) {}
  ~FileSink() override { ::close(fd_); }
  // A line that cannot be written (a full disk) is left out, and the others still go to the
  // other sinks; each line tries the file again, and the first that gets in is preceded by a
  // line that says how many were left out and why.
  void write(const Record&, const std::string& line) override {
    std::lock_guard lock(mutex_);
    std::string out;
    if (lost_ != 0) {
      const std::time_t now = std::time(nullptr);
      std::tm tm{};
      ::localtime_r(&now, &tm);
      const std::string note = fmt::format("{} lines could not be written to this file: {}", lost_, lost_cause_);
      out = format_line(Record{Level::Warn, "corvalith_lib", note}, tm) + "\n";
    }
    out += line;
    out += "\n";
    if (append_whole(fd_, out)) {
      lost_ = 0;
      return;
    }
    if (lost_++ == 0) lost_cause_ = fs::os_error(errno);
  }
  void reopen() override {
    auto dir = open_log_folder(folder_);
    if (!dir) return;  // keeps writing where it did
    auto fd = open_log_file(*dir, name_);
    if (!fd) return;
    std::lock_guard lock(mutex_);
    ::close(fd_);
    fd_ = *fd;
  }

 private:
  std::mutex mutex_;  // guards fd_, lost_ and lost_cause_; one line at a time into the file
  int fd_;
  uint64_t lost_ = 0;       // lines left out since the last one that got in
  std::string lost_cause_;  // why the first of them was
  const std::filesystem::path folder_;
  const std::string name_;
};

bool needs_escape(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      return true;
    if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) return true;
  }
  return false;
}

std::string utc_stamp(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

struct Rotated {
  std::string stamp;
  std::string name;
};

// Old rotated logs: "<stem>_<stamp>.log", the part after the stem at least "_" + ".log".
std::vector<Rotated> list_rotated(const fs::Folder& dir, const std::string& stem) {
  std::vector<Rotated> out;
  for (const auto& e : dir.list()) {
    const std::string& name = e.name;
    if (name.size() < stem.size() + 5 || name.compare(0, stem.size(), stem) != 0) continue;
    if (name[stem.size()] != '_' || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    if (e.kind == fs::EntryKind::Folder) continue;
    out.push_back({name.substr(stem.size() + 1, name.size() - stem.size() - 5), name});
  }
  // Byte order, a prefix first: the oldest first for stamps of the fixed format.
  std::sort(out.begin(), out.end(), [](const Rotated& a, const Rotated& b) { return a.stamp < b.stamp; });
  return out;
}

Status rotate_if_needed(const FileSinkOptions& o, const fs::Folder& dir, const std::string& current) {
  const auto st = dir.stat(current);
  if (!st || !S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) <= o.max_bytes) return {};
  const auto rotated = list_rotated(dir, o.stem);
  // Room for the file rotated now and the new current file.
  const size_t keep_old = o.keep > 2 ? static_cast<size_t>(o.keep - 2) : 0;
  for (size_t i = 0; rotated.size() > keep_old + i; ++i) {
    if (auto removed = dir.remove(rotated[i].name); !removed)
      return fail("failed to remove old log {}: {}", fs::display(o.folder / rotated[i].name), removed.error());
  }
  const auto now = o.now_utc ? o.now_utc() : std::chrono::system_clock::now();
  const std::string target = o.stem + "_" + utc_stamp(now) + ".log";
  if (dir.stat(target)) {
    if (auto moved = dir.rename(target, dir, target + ".bak"); !moved)
      return fail("failed to rename {}: {}", fs::display(o.folder / target), moved.error());
  }
  if (auto moved = dir.rename(current, dir, target); !moved)
    return fail("failed to rotate {}: {}", fs::display(o.folder / current), moved.error());
  return {};
}

}  // namespace

std::string_view level_word(Level l) {
  switch (l) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

std::string format_line(const Record& r, const std::tm& local_time) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
  return fmt::format("[{}][{}][{}] {}", stamp, level_word(r.level), r.target, r.message);
}

void set_max_level(Level l) { detail::g_max_level = static_cast<int>(l); }

void add_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_sinks_mutex);
  g_sinks.push_back(std::move(sink));
}

void clear_sinks() {
  std::lock_guard lock(g_sinks_mutex);
  g_sinks.clear();
}

std::shared_ptr<Sink> stdout_sink() { return std::make_shared<StdoutSink>(); }

std::shared_ptr<Sink> channel_sink(std::function<void(std::string line, int level)> deliver) {
  return std::make_shared<ChannelSink>(std::move(deliver));
}

Result<std::shared_ptr<Sink>> file_sink(const FileSinkOptions& options) {
  auto dir = open_log_folder(options.folder);
  if (!dir) return fail("failed to create log folder {}: {}", fs::display(options.folder), dir.error());
  const std::string current = options.stem + ".log";
  CV_TRY(rotate_if_needed(options, *dir, current));
  auto fd = open_log_file(*dir, current);
  if (!fd) return fail("failed to open log file {}: {}", fs::display(options.folder / current), fd.error());
  return std::shared_ptr<Sink>(std::make_shared<FileSink>(*fd, options.folder, current));
}

void reopen_files() {
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(g_sinks_mutex);
    sinks = g_sinks;
  }
  for (const auto& s : sinks) s->reopen();
}

std::string escape_controls(std::string message) {
  if (!needs_escape(message)) return message;
  std::string out;
  out.reserve(message.size() + 16);
  const std::string_view s = message;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void write(Level l, std::string_view target, std::string message) {
  if (!enabled(l)) return;
  message = escape_controls(std::move(message));
  std::string escaped_target;  // the page names its own location
  if (needs_escape(target)) {
    escaped_target = escape_controls(std::string(target));
    target = escaped_target;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  const Record r{l, target, message};
  const std::string line = format_line(r, tm);
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(g_sinks_mutex);
    sinks = g_sinks;
  }
  for (const auto& s : sinks) s->write(r, line);
}

std::string cut(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t head = max * 3 / 4;
  while (head > 0 && continuation(head)) --head;
  size_t tail = text.size() - max / 4;
  while (tail < text.size() && continuation(tail)) ++tail;
  return std::string(text.substr(0, head)) + " … " + std::string(text.substr(tail));
}

std::string redacted(std::string_view secret) { return fmt::format("[REDACTED ({} chars)]", secret.size()); }

std::string debug_optional(const std::optional<double>& v) {
  if (!v) return "None";
  std::string s = fmt::format("{}", *v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 16 is written 16.0
  return "Some(" + s + ")";
}

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? "Some(" + fs::debug_quoted_text(*v) + ")" : std::string("None");
}

}  // namespace corvalith::log
