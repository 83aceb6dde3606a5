// The mod file download: puts one mod JAR from Modrinth at its target in a mods folder. The
// catalogue installation and the preset installation fetch every mod file through here; the
// HUD download claims its cache file in the same in-flight set.
//
// The in-flight set. One process-wide set of target paths (mod_download.cpp), guarded by its
// own mutex, which is held only for one look-up with insertion or one removal, never across a
// wait or any I/O. A call owns its target while the path is in the set; the claim is released
// however the call ends. A second call for a claimed target makes no request of its own: it
// waits in steps of at most 500 ms (woken early when the claim ends) and takes the owner's
// file once it is intact, or claims the target itself once the owner has given up without one.
//
// Intact means: a regular file (a link does not count) that passes the strongest digest
// Modrinth published for it (SHA-512, else SHA-1). Only a file without a published digest is
// judged by size: more than 1000 bytes for a file found in place, at least 1000 bytes for one
// just downloaded. A file is moved into place only after its digest matched.
//
// Addresses must be https; plain http is taken only for the loopback host (mirrors and tests
// on this machine).
//
// The files come through one HTTP client per downloader preset, kept for the process and
// shared by downloads running at once, so a file host's connections and TLS sessions serve the
// next file too. Those clients keep their own time limits but take their connections from the
// pool of the installations' look-up client (installation_client()).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "commands/mods/modrinth.h"
#include "core/folder.h"
#include "core/result.h"
#include "downloading/robust_downloader.h"
#include "net/checksum.h"

namespace corvalith::commands::mods {

// A claim on one target of the in-flight set, held for the life of the object. Construction
// blocks while another call holds the target: after each wait step `served` runs, and when it
// answers true the other call's result serves this one too, and nothing is held.
class TargetClaim {
 public:
  TargetClaim(std::filesystem::path target, const std::function<bool()>& served);
  ~TargetClaim();
  TargetClaim(const TargetClaim&) = delete;
  TargetClaim& operator=(const TargetClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::filesystem::path target_;
  bool held_ = false;
};

// SHA-512 when published, else SHA-1, else none.
net::ExpectedHash strongest_digest(const std::optional<ModrinthHashes>& hashes);

// Whether `name` in `dir` is the mod file with that digest (the rule above, for a file found
// in place). Never follows a link; blocks while it hashes the file.
bool mod_file_intact(const fs::Folder& dir, std::string_view name, const net::ExpectedHash& expected);

// "Refused mod file address {}: only https is allowed" for anything but https (or loopback http).
Status check_mod_file_address(std::string_view url);

// How the file came to be at its target.
enum class ModFilePlacement {
  Downloaded,        // this call fetched it
  TakenFromAnother,  // another call (or an earlier one) had just put it there intact
};

// Puts the file at `name` in `dir`, blocking. The download lands in a folder of its own made in
// `dir` for it and reached through `dir`'s handle, and is moved onto `name` (replacing a file
// or a link there, never writing through one) once it passed the checks; that folder never
// outlives the call. The claim is on `dir`'s path / `name`. Errors: the address refusal
// above, "Failed to create downloader: {}", "Failed to create mods directory: {}" (that folder
// could not be made), "File was not created", "Downloaded file too small, possibly
// corrupted", "Download failed after retries: {}" (after retries), "Download failed: {}" (a
// failure that was final at once: an HTTP error such as 404, a wrong digest), "Failed to move
// the mod file into place: {}". The two download failures are first handed, with a network
// diagnosis, to the exception reporter (component "Mods", operation "downloadMod"). On a
// failure nothing is left at `name` and no temporary file stays. A published `size`
// (Modrinth's, 0 for none) bounds what is taken.
Result<ModFilePlacement> place_mod_file(std::string_view url, const std::optional<ModrinthHashes>& hashes,
                                        const fs::Folder& dir, std::string_view name, uint64_t size = 0);
// The same, for callers that need only the outcome.
Status download_mod_file(std::string_view url, const std::optional<ModrinthHashes>& hashes, const fs::Folder& dir,
                         std::string_view name, uint64_t size = 0);

namespace for_tests {
// Replaces the downloader preset (shorter stalls, fewer attempts); none restores it. The
// waits between attempts follow mod_retry_clock().
void set_mod_download_config(std::optional<downloading::RobustDownloadConfig> config);
// Whether a download of that target is under way now.
bool mod_download_in_flight(const std::filesystem::path& target);
}  // namespace for_tests

}  // namespace corvalith::commands::mods
