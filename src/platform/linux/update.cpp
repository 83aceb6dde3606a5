#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/fs.h"
#include "platform/platform.h"

namespace corvalith::platform {
namespace {

bool starts_with_bytes(std::string_view data, std::string_view magic) {
  return data.size() >= magic.size() && data.substr(0, magic.size()) == magic;
}

// The program file out of a ZIP or tar.gz package: the regular entry with the program's
// name in any folder, else the only regular entry. Entry names never become paths here.
Result<std::string> program_from_archive(std::string_view package, bool zip, const std::string& name) {
  archive* a = archive_read_new();
  struct Free {
    archive* a;
    ~Free() { archive_read_free(a); }
  } guard{a};
  if (zip) {
    archive_read_support_format_zip(a);
  } else {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  }
  auto err = [&] {
    const char* s = archive_error_string(a);
    return fail("Failed to read the update package: {}", s ? s : "unknown error");
  };
  if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) return err();

  std::optional<std::string> first;
  int regular = 0;
  archive_entry* e = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return err();
    // A tar hard link reads as a regular entry without data: never the program.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e)) continue;
    ++regular;
    const std::string entry = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
    const auto slash = entry.find_last_of('/');
    const bool is_named = (slash == std::string::npos ? entry : entry.substr(slash + 1)) == name;
    if (!is_named && regular > 1) continue;  // only a lone unnamed entry can be the program
    std::string content;
    char buf[64 * 1024];
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n < 0) return err();
      if (n == 0) break;
      content.append(buf, static_cast<size_t>(n));
    }
    if (is_named) return content;
    first = std::move(content);
  }
  if (regular == 1 && first) return *first;
  return fail("The update package holds no program file named {}", name);
}

Status replace_file(const stdfs::path& program, std::string_view content) {
  const stdfs::path dir = program.parent_path().empty() ? stdfs::path(".") : program.parent_path();
  std::string tmpl = (dir / ("." + program.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail("Could not write the update beside {}: {}", fs::display(program), fs::os_error(errno));
  auto abandon = [&](int e) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail("Could not write the update beside {}: {}", fs::display(program), fs::os_error(e));
  };
  for (size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    return fail("Could not write the update beside {}: {}", fs::display(program), fs::os_error(e));
  }
  if (::rename(tmpl.c_str(), program.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    return fail("Could not replace {}: {}", fs::display(program), fs::os_error(e));
  }
  // The rename is durable only once the folder itself is on disk.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

Status install_update(std::string_view package, const UpdateInstall& target) {
  const std::string name = target.program.filename().string();
  std::string extracted;
  std::string_view program = package;
  if (starts_with_bytes(package, "PK") || starts_with_bytes(package, "\x1f\x8b")) {
    CV_ASSIGN(extracted, program_from_archive(package, package[0] == 'P', name));
    program = extracted;
  }
  // An empty file in place of the program would leave nothing to start.
  if (program.empty()) return fail("The update package is empty");
  return replace_file(target.program, program);
}

std::vector<std::string> nsis_update_args(const std::vector<std::string>& program_args) {
  std::vector<std::string> out = {"/P", "/R", "/UPDATE", "/ARGS"};
  out.insert(out.end(), program_args.begin(), program_args.end());
  return out;
}

}  // namespace corvalith::platform
