/*
 * Replaces a file while protecting old content that the launcher can no longer read. The old text
 * is read and checked for UTF-8, then handed to the caller's test; if either step rejects it, the
 * file is renamed aside before the new data is written.
 */
#include "commands/settings/guarded_file.h"

#include "core/fs.h"
#include "core/log.h"

namespace corvalith::commands::settings {

namespace stdfs = std::filesystem;

// Decodes each sequence to its code point and then checks the range. The bytes E2 82 AC give 0x2,
// then 0x82, then 0x20AC, which is valid for three bytes. C0 80 decodes to 0 and is refused as
// overlong. Empty text is valid.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

Result<std::string> read_utf8_file(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) return std::move(text).take_error();
  if (!valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return std::move(text).value();
}

Status replace_guarded(const stdfs::path& path, std::string_view data,
                       const std::function<bool(std::string_view)>& readable,
                       std::string_view log_target) {
  std::error_code ec;
  // Only a file is kept aside; anything else in its place makes the write fail on its own.
  if (stdfs::is_regular_file(stdfs::status(path, ec))) {
    auto old = read_utf8_file(path);
    // The order matters: `readable` is called only with text that was read and is valid UTF-8.
    if (!old || !readable(*old)) {
      auto aside = fs::keep_aside(path);
      if (!aside) {
        log::warn(log_target, "Could not keep unreadable {} aside: {}", fs::debug_quoted(path), aside.error());
        // Stopping here leaves the old file where it is; writing on would destroy its only copy.
        return std::move(aside).take_error();
      }
      log::warn(log_target, "Kept unreadable {} aside as {}", fs::debug_quoted(path), fs::debug_quoted(*aside));
    }
  }
  return fs::write_file_atomic(path, data);
}

}  // namespace corvalith::commands::settings
