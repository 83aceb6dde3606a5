#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/archive.h"
#include "core/fs.h"
#include "platform/platform.h"

namespace corvalith::platform {
namespace {

bool starts_with_bytes(std::string_view data, std::string_view magic) {
  return data.size() >= magic.size() && data.substr(0, magic.size()) == magic;
}

// The program file out of a ZIP or tar.gz package: the regular entry with the program's
// name in any folder, else the only regular entry. Entry names never become paths here. What
// is read is bounded, so a small package cannot unpack into all of memory.
Result<std::string> program_from_archive(std::string_view package, bool zip, const std::string& name) {
  constexpr archive::Limits kLimits{512u << 20, 20};
  auto opened = archive::Reader::open_memory(package, zip ? archive::Format::Zip : archive::Format::TarGz, kLimits);
  auto err = [](const std::string& cause) { return fail("Failed to read the update package: {}", cause); };
  if (auto* e = std::get_if<archive::Reader::OpenError>(&opened)) return err(e->cause);
  auto& reader = std::get<archive::Reader>(opened);

  std::optional<std::string> first;
  int regular = 0;
  for (;;) {
    auto next = reader.next();
    if (!next) return err(next.error());
    if (!*next) break;
    // A tar hard link reads as a regular entry without data: never the program.
    if ((*next)->type != archive::Entry::Type::File) continue;
    ++regular;
    const std::string& entry = (*next)->name;
    const auto slash = entry.find_last_of('/');
    const bool is_named = (slash == std::string::npos ? entry : entry.substr(slash + 1)) == name;
    if (!is_named && regular > 1) continue;  // only a lone unnamed entry can be the program
    auto content = reader.read_all(reader.allowance());
    if (!content) return err(content.error());
    if (is_named) return std::move(content).value();
    first = std::move(content).value();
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
  if (!fs::write_all(fd, content)) return abandon(errno);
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
