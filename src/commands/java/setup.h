// Installing one of the launcher's own runtimes: download from the release service, checked
// against a digest (the Java 27 archive's is built into the program; for the others the
// service's "<archive>.sha256.txt" when it publishes one); unpack into a staging folder beside
// the runtime folder; check the executable; then swap the new runtime in, keeping the old one
// as a backup until the swap has succeeded. Progress goes out as `java-setup-progress`, retries
// included.
//
// Set-ups of the same runtime that overlap share one run and each caller gets its result; no
// caller waits on a lock, and the waits between download attempts hold no thread. Different
// runtimes run side by side.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "commands/java/runtimes.h"
#include "core/result.h"
#include "net/http.h"

namespace corvalith::commands::java {

struct SetupOptions {
  net::RetryClock clock;  // the downloader's waits between attempts (tests shorten or hold them)
  // The digest the Java 27 archive must have; none means the one built into the program.
  std::optional<std::string> java27_sha256;
};

// The SHA-256 of the Java 27 archive, built in (the CORVALITH_JAVA27_SHA256 build setting).
std::string_view builtin_java27_sha256();

using SetupDone = std::function<void(Result<std::string>)>;

// Starts the set-up, or joins the one of that runtime that is running, and returns; `done`
// gets the installed runtime's executable path as text (what bundled_path answers afterwards)
// or the runtime's error text, once, on a task-pool thread (or at once on this thread when the
// runtime is present and not forced).
void setup_bundled_runtime_async(Runtime r, bool force_redownload, const SetupOptions& options, SetupDone done);

// The same, waiting for the answer (tests, and callers that hold no pool thread).
Result<std::string> setup_bundled_runtime(Runtime r, bool force_redownload, const SetupOptions& options = {});

// Callers waiting for the set-up of `r` that is running; 0 when none runs.
size_t setup_callers_waiting(Runtime r);

// The options the set-up commands use; tests replace the clock.
SetupOptions command_setup_options();
void set_command_setup_options(SetupOptions options);

// Reads a published ".sha256.txt": its first word, 64 hexadecimal digits, lower-cased.
Result<std::string> parse_sha256_file(std::string_view text);

}  // namespace corvalith::commands::java
