// The Modrinth cache: Modrinth's slowly changing answers (a mod's version list for one game
// version and loader, the compatibility summary of a preset mod, projects) kept for an hour,
// in memory for the whole process and in `modrinth_cache.json` in the launcher folder.
//
// Ownership and locking. A ModrinthCache is a plain value that owns its entries. Callers never
// touch the process-wide cache: they take a deep copy with modrinth_cache_get_global(), read
// and put entries on that copy, and hand it back with modrinth_cache_store_global(). The
// process-wide cache lives in modrinth_cache.cpp behind one mutex (the cache mutex), which
// guards the slot; it is held for the first load, the purge, the copy and the merge, and never
// across a network request or the file write. No other lock is taken while it is held. The
// file is written by one store at a time, from a copy taken under the lock: a store that comes
// while another writes leaves its merge to that one, which writes again until the file holds
// the latest merge. So once every store under way has returned, the file holds them all.
//
// A store merges by key instead of replacing the whole cache: per key the entry with the
// newer `cached_at` wins, and entries that another task stored after this copy was taken are
// kept. So two tasks that store at once never lose each other's entries.
//
// The file is read once per process, on the first take. It is written atomically; a file that
// cannot be read or parsed is kept aside ("<name>.corrupt-<stamp>") and the cache starts empty.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/mods/modrinth.h"
#include "core/record_fwd.h"
#include "core/result.h"
#include "core/time.h"

namespace corvalith::commands::mods {

inline constexpr std::string_view kCacheLogTarget = "corvalith_lib::modrinth_cache";
// An entry of this age (whole seconds, cut toward zero) or more is expired.
inline constexpr int64_t kCacheMaxAgeSeconds = 3600;

// What the launcher knows of one mod's compatibility; the `description` is cut to its first
// 100 Unicode scalar values.
struct ModCompatibility {
  std::string slug;
  std::string name;
  std::string description;
  std::vector<std::string> supported_versions;
  bool supports_fabric = false;
};

struct CachedProject {
  ModrinthProject data;
  time::DateTime cached_at;
};

// The list in Modrinth's order; may be empty (the preset installation stores what it got).
struct CachedVersions {
  std::vector<ModrinthVersion> data;
  time::DateTime cached_at;
};

struct CachedCompatibility {
  ModCompatibility data;
  time::DateTime cached_at;
};

struct ModrinthCache {
  std::map<std::string, CachedProject> projects;             // kept from the file until they expire
  std::map<std::string, CachedCompatibility> compatibility;  // key: the preset table's slug
  std::map<std::string, CachedVersions> versions;            // key: versions_cache_key()
};

// Field lists (for records that hold these; the definitions are in the .cpp file).
const rec::Record<ModCompatibility>& record_of(const ModCompatibility*);
const rec::Record<CachedProject>& record_of(const CachedProject*);
const rec::Record<CachedVersions>& record_of(const CachedVersions*);
const rec::Record<CachedCompatibility>& record_of(const CachedCompatibility*);
const rec::Record<ModrinthCache>& record_of(const ModrinthCache*);

// Writers and strict readers (every key required; `cached_at` is RFC 3339 with any offset).
Json to_json(const ModCompatibility& c);
Json to_json(const ModrinthCache& c);
Result<ModrinthCache> parse_modrinth_cache(std::string_view text);

// "{slug}:{game version}:{loader}", each exactly as given.
std::string versions_cache_key(std::string_view slug, std::string_view game_version, std::string_view loader);

// Whether an entry stamped `cached_at` is expired at `now`; one stamped in the future is not.
bool cache_entry_expired(time::DateTime cached_at, time::DateTime now);

// `modrinth_cache.json` in the launcher folder.
std::filesystem::path modrinth_cache_path();
// Never fails: empty when nothing usable is on disk (an unusable file is kept aside).
ModrinthCache load_modrinth_cache();
// Writes the cache pretty-printed and atomically: "Failed to create cache directory: {}",
// "Failed to serialize cache: {}" or "Failed to write cache file: {}".
Status save_modrinth_cache(const ModrinthCache& cache);

// Removes every entry expired at `now` (one clock reading for all three maps).
void cleanup_expired_entries(ModrinthCache& cache, time::DateTime now);
void cleanup_expired_entries(ModrinthCache& cache);

// A copy of the entry's list while it is not expired (an expired entry counts as absent and
// stays). The list may be empty; what that means is the caller's choice.
std::optional<std::vector<ModrinthVersion>> get_cached_versions(const ModrinthCache& cache, std::string_view slug,
                                                                std::string_view game_version, std::string_view loader);
// Sets the entry, stamped now, replacing any entry under that key.
void put_cached_versions(ModrinthCache& cache, std::string_view slug, std::string_view game_version,
                         std::string_view loader, std::vector<ModrinthVersion> list);

std::optional<ModCompatibility> get_cached_compatibility(const ModrinthCache& cache, std::string_view slug);
void put_cached_compatibility(ModrinthCache& cache, std::string_view slug, ModCompatibility summary);

// A deep copy of the process-wide cache, loaded from the file on the first take; every take
// first drops the entries that have expired from memory.
ModrinthCache modrinth_cache_get_global();
// Merges `cache` into the process-wide cache (newer `cached_at` wins per key) and saves the
// result, or leaves the save to the store writing the file now (above). A failed save is
// logged and changes nothing for the caller; memory keeps the merge.
void modrinth_cache_store_global(ModrinthCache cache);

namespace for_tests {
// Empties the process-wide slot, so that the next take reads the file again.
void reset_modrinth_cache_global();
}  // namespace for_tests

}  // namespace corvalith::commands::mods
