#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/fs.h"
#include "platform/platform.h"

namespace corvalith::platform {

namespace {
// An unset or empty variable is unknown; the XDG rules also ignore a relative one.
std::optional<std::string> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return std::string(v);
}
}  // namespace

stdfs::path roaming_app_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return stdfs::path(*xdg);
  if (auto home = absolute_env("HOME")) return stdfs::path(*home) / ".local" / "share";
  return stdfs::path(".");
}

stdfs::path launcher_data_dir() { return roaming_app_data_dir() / "Corvalith"; }

stdfs::path game_data_dir() { return roaming_app_data_dir() / ".corvalith"; }

stdfs::path home_dir() {
  if (auto home = absolute_env("HOME")) return stdfs::path(*home);
  return {};
}

stdfs::path vanilla_game_dir() {
  auto home = home_dir();
  return home.empty() ? roaming_app_data_dir() / ".minecraft" : home / ".minecraft";
}

Result<stdfs::path> executable_path() {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error{fs::os_error(errno)};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return stdfs::path(buf);
    }
    buf.resize(buf.size() * 2);  // may have been cut short: ask again with more room
  }
}

}  // namespace corvalith::platform
