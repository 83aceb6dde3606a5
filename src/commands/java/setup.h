// Installing one of the launcher's own runtimes: download from the release service, checked
// against the SHA-256 the service publishes beside the archive; unpack into a staging folder
// beside the runtime folder; check the executable; then swap the new runtime in, keeping the
// old one as a backup until the swap has succeeded. Progress goes out as `java-setup-progress`.
//
// Set-ups of the same runtime are serialised by a lock per runtime; the second waits and, when
// not forced, then finds the first one's runtime in place. Different runtimes run side by side.
#pragma once

#include <string>

#include "commands/java/runtimes.h"
#include "core/result.h"
#include "net/http.h"

namespace corvalith::commands::java {

struct SetupOptions {
  net::RetryClock clock;  // the downloader's waits between attempts (tests shorten them)
};

// The installed runtime's executable path as text (what bundled_path answers afterwards), or
// the runtime's error text.
Result<std::string> setup_bundled_runtime(Runtime r, bool force_redownload, const SetupOptions& options = {});

// Reads a published ".sha256.txt": its first word, 64 hexadecimal digits, lower-cased.
Result<std::string> parse_sha256_file(std::string_view text);

}  // namespace corvalith::commands::java
