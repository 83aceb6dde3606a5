#include <cctype>

#include "core/ascii.h"
#include "core/fs.h"
#include "platform/platform.h"

namespace corvalith::platform {

namespace {

// The desktop's default handler, given the target as its one argument; it is not waited
// for, since it may run as long as the program it opens.
Status open_with_default_handler(const std::string& target) {
  SpawnRequest r;
  r.program = "xdg-open";
  r.args = {target};
  r.detached = true;
  auto spawned = spawn(r);
  if (auto* e = std::get_if<SpawnError>(&spawned)) return Error{e->message};
  return {};
}

}  // namespace

Status open_url(const std::string& url) {
  if (!ascii::istarts_with(url, "http://") && !ascii::istarts_with(url, "https://")) {
    return fail("refusing to open a URL that is not http or https");
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail("refusing to open a URL with control characters");
  }
  return open_with_default_handler(url);
}

Status open_folder(const stdfs::path& folder) {
  std::error_code ec;
  // Absolute, so that a name beginning with "-" can never be read as an option.
  const auto abs = stdfs::absolute(folder, ec);
  if (ec) return Error{fs::os_error(ec)};
  return open_with_default_handler(abs.string());
}

}  // namespace corvalith::platform
