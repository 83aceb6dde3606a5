/*
 * Keeps Modrinth answers in a value made of three maps, reads and writes it as JSON, and shares
 * one such value across the process. A caller takes a copy, looks entries up and puts new ones in
 * it, then hands it back to be merged and saved. The record_of functions give the JSON form of the
 * structs, and both load and save go through them. Expiry is judged from an entry's own stamp:
 * lookups ignore old entries, and the purge on each take removes them. File writes run with the
 * mutex released.
 */
#include "commands/mods/modrinth_cache.h"

#include <cstdint>
#include <mutex>

#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/record.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

// The pointer parameter is never read; its type only selects the overload. The static local is
// built once, on the first call, and the language makes racing threads wait for that, so callers
// can keep the reference.
const rec::Record<ModCompatibility>& record_of(const ModCompatibility*) {
  static const rec::Record<ModCompatibility> r(
      "ModCompatibility", {
                              rec::required("slug", &ModCompatibility::slug),
                              rec::required("name", &ModCompatibility::name),
                              rec::required("description", &ModCompatibility::description),
                              rec::required("supported_versions", &ModCompatibility::supported_versions),
                              rec::required("supports_fabric", &ModCompatibility::supports_fabric),
                          });
  return r;
}

// The stamp is written next to the data, so an entry keeps its age over a restart instead of
// starting a new hour.
const rec::Record<CachedProject>& record_of(const CachedProject*) {
  static const rec::Record<CachedProject> r("CachedProject",
                                            {
                                                rec::required("data", &CachedProject::data),
                                                rec::required("cached_at", &CachedProject::cached_at, rec::Rfc3339{}),
                                            });
  return r;
}

const rec::Record<CachedVersions>& record_of(const CachedVersions*) {
  static const rec::Record<CachedVersions> r("CachedVersions",
                                             {
                                                 rec::required("data", &CachedVersions::data),
                                                 rec::required("cached_at", &CachedVersions::cached_at, rec::Rfc3339{}),
                                             });
  return r;
}

const rec::Record<CachedCompatibility>& record_of(const CachedCompatibility*) {
  static const rec::Record<CachedCompatibility> r(
      "CachedCompatibility", {
                                 rec::required("data", &CachedCompatibility::data),
                                 rec::required("cached_at", &CachedCompatibility::cached_at, rec::Rfc3339{}),
                             });
  return r;
}

// All three maps are required: a file that lacks one does not parse, and load_modrinth_cache()
// then moves it aside and starts empty.
const rec::Record<ModrinthCache>& record_of(const ModrinthCache*) {
  static const rec::Record<ModrinthCache> r("ModrinthCache",
                                            {
                                                rec::required("projects", &ModrinthCache::projects),
                                                rec::required("compatibility", &ModrinthCache::compatibility),
                                                rec::required("versions", &ModrinthCache::versions),
                                            });
  return r;
}

Json to_json(const ModCompatibility& c) { return rec::write(c); }
Json to_json(const ModrinthCache& c) { return rec::write(c); }
Result<ModrinthCache> parse_modrinth_cache(std::string_view text) { return rec::parse<ModrinthCache>(text); }

namespace {

std::mutex g_cache_mutex;
std::optional<ModrinthCache> g_cache;  // guarded by g_cache_mutex; empty until the first take
// The file is written outside the lock by one store at a time, which goes on until the file
// holds the latest merge; a store made meanwhile leaves its merge to that writer.
uint64_t g_merges = 0;   // guarded by g_cache_mutex
uint64_t g_written = 0;  // guarded by g_cache_mutex: the merge the file last took
bool g_writing = false;  // guarded by g_cache_mutex

template <class Map>
void drop_expired(Map& map, time::DateTime now) {
  std::erase_if(map, [now](const auto& kv) { return cache_entry_expired(kv.second.cached_at, now); });
}

// Per key the newer entry wins; an equal stamp takes the incoming one.
template <class Map>
void merge_into(Map& into, Map&& from) {
  // Example: a copy holds a key stamped 9:50 while another task has stored the same key stamped
  // 10:05. 9:50 >= 10:05 is false, so the 10:05 entry stays.
  for (auto& [key, entry] : from) {
    auto it = into.find(key);
    // An entry purged from memory after the copy was taken comes back here, expired or not; the
    // next take's purge removes it again.
    if (it == into.end())
      into.emplace(key, std::move(entry));
    else if (entry.cached_at >= it->second.cached_at)
      it->second = std::move(entry);
  }
}

// Never blocks: only a regular file is read (anything else in its place is kept aside).
Result<std::string> read_cache_text(const std::filesystem::path& path) {
  auto c = launcher_file::read({path, kCacheLogTarget, {}});
  if (c.found != launcher_file::Found::Text) return fail("{} holds no readable text", fs::display(path));
  return std::move(c.text);
}

// Only a file is moved; anything else in its place makes the next save fail on its own.
void keep_unusable_aside(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link is left where it is even when it points at a
  // regular file. On an error the status is not that of a regular file, and nothing is moved.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return;
  auto aside = fs::keep_aside(path);
  if (aside)
    log::warn(kCacheLogTarget, "Kept unusable {} aside as {}", fs::debug_quoted(path), fs::debug_quoted(*aside));
  else
    log::warn(kCacheLogTarget, "Could not keep unusable {} aside: {}", fs::debug_quoted(path), aside.error());
}

}  // namespace

std::string versions_cache_key(std::string_view slug, std::string_view game_version, std::string_view loader) {
  return fmt::format("{}:{}:{}", slug, game_version, loader);
}

bool cache_entry_expired(time::DateTime cached_at, time::DateTime now) {
  // Example: an entry stamped 10:00:00 is 3599 seconds old at 10:59:59 and still counts; at
  // 11:00:00 it reaches 3600 and is expired.
  return time::seconds_between(cached_at, now) >= kCacheMaxAgeSeconds;
}

std::filesystem::path modrinth_cache_path() { return platform::launcher_data_dir() / "modrinth_cache.json"; }

ModrinthCache load_modrinth_cache() {
  const auto path = modrinth_cache_path();
  std::error_code ec;
  // A missing file is the normal first start, so it gives an empty cache without a warning. A
  // dangling link or a failed status query ends here too.
  if (!std::filesystem::exists(std::filesystem::status(path, ec))) return {};
  auto text = read_cache_text(path);
  if (!text) {
    log::warn(kCacheLogTarget, "Failed to read cache file: {}, starting fresh", text.error());
    keep_unusable_aside(path);
    return {};
  }
  auto cache = parse_modrinth_cache(*text);
  if (!cache) {
    log::warn(kCacheLogTarget, "Failed to parse cache file: {}, starting fresh", cache.error());
    // Moved before returning empty, because the next save writes to this same path and would
    // replace the content.
    keep_unusable_aside(path);
    return {};
  }
  log::info(kCacheLogTarget, "Loaded Modrinth cache from disk");
  return std::move(cache).value();
}

Status save_modrinth_cache(const ModrinthCache& cache) {
  const auto path = modrinth_cache_path();
  if (auto st = fs::create_dirs(path.parent_path()); !st)
    return fail("Failed to create cache directory: {}", st.error());
  std::string text;
  // An exception that left this function would skip the end of modrinth_cache_store_global(),
  // leaving g_writing set, and later stores would then merge but never write. It is turned into a
  // Status instead.
  try {
    text = to_pretty(to_json(cache));
  } catch (const std::exception& e) {
    return fail("Failed to serialize cache: {}", e.what());
  }
  // Not flushed to the disk: a lost write only sends the next look-up back to Modrinth, and
  // each look-up stores while the others wait on the cache's lock.
  fs::WriteOptions options;
  options.durable = false;
  if (auto st = fs::write_file_atomic(path, text, options); !st)
    return fail("Failed to write cache file: {}", st.error());
  log::debug(kCacheLogTarget, "Saved Modrinth cache to disk");
  return {};
}

void cleanup_expired_entries(ModrinthCache& cache, time::DateTime now) {
  drop_expired(cache.projects, now);
  drop_expired(cache.compatibility, now);
  drop_expired(cache.versions, now);
  log::debug(kCacheLogTarget, "Cleaned up expired cache entries");
}

void cleanup_expired_entries(ModrinthCache& cache) { cleanup_expired_entries(cache, time::now()); }

std::optional<std::vector<ModrinthVersion>> get_cached_versions(const ModrinthCache& cache, std::string_view slug,
                                                                std::string_view game_version,
                                                                std::string_view loader) {
  auto it = cache.versions.find(versions_cache_key(slug, game_version, loader));
  if (it == cache.versions.end() || cache_entry_expired(it->second.cached_at, time::now())) return std::nullopt;
  return it->second.data;
}

void put_cached_versions(ModrinthCache& cache, std::string_view slug, std::string_view game_version,
                         std::string_view loader, std::vector<ModrinthVersion> list) {
  // The fresh stamp is what lets this entry win over an older one when the copy is merged back.
  cache.versions.insert_or_assign(versions_cache_key(slug, game_version, loader),
                                  CachedVersions{std::move(list), time::now()});
}

std::optional<ModCompatibility> get_cached_compatibility(const ModrinthCache& cache, std::string_view slug) {
  auto it = cache.compatibility.find(std::string(slug));
  if (it == cache.compatibility.end() || cache_entry_expired(it->second.cached_at, time::now())) return std::nullopt;
  return it->second.data;
}

void put_cached_compatibility(ModrinthCache& cache, std::string_view slug, ModCompatibility summary) {
  cache.compatibility.insert_or_assign(std::string(slug), CachedCompatibility{std::move(summary), time::now()});
}

ModrinthCache modrinth_cache_get_global() {
  // The lock covers the load, so a second caller waits for the first one's result instead of
  // reading the file again. The returned copy is made before the lock is released.
  std::lock_guard lock(g_cache_mutex);
  if (!g_cache) g_cache = load_modrinth_cache();
  cleanup_expired_entries(*g_cache);
  return *g_cache;
}

void modrinth_cache_store_global(ModrinthCache cache) {
  std::unique_lock lock(g_cache_mutex);
  // A store before any take must not drop what the file holds.
  if (!g_cache) g_cache = load_modrinth_cache();
  merge_into(g_cache->projects, std::move(cache.projects));
  merge_into(g_cache->compatibility, std::move(cache.compatibility));
  merge_into(g_cache->versions, std::move(cache.versions));
  ++g_merges;
  // The merge is already in memory and counted, so the active writer will see g_written behind
  // g_merges and go round again.
  if (g_writing) return;
  g_writing = true;
  // Example: store A makes merge 1 and writes unlocked; store B makes merge 2, sees g_writing and
  // returns. A sets g_written to 1, finds 1 < 2 and writes a second snapshot that holds both.
  while (g_written < g_merges) {
    const uint64_t merge = g_merges;
    // The number and the snapshot are taken under the same lock, so they belong together. The copy
    // is needed because other stores may change g_cache while the file is being written.
    const ModrinthCache snapshot = *g_cache;
    lock.unlock();
    const Status st = save_modrinth_cache(snapshot);
    if (!st) log::warn("corvalith_lib::commands::mods", "Failed to save Modrinth cache: {}", st.error());
    lock.lock();
    // Advanced after a failed save too: otherwise the loop would retry for as long as the disk
    // refuses. The next store writes the whole cache again.
    g_written = merge;
  }
  // The lock is still held from the loop's last test, so no merge can slip in between that test
  // and this line and be left unwritten.
  g_writing = false;
}

namespace for_tests {
void reset_modrinth_cache_global() {
  // Only the slot is emptied; the counters and g_writing stay, since a writer under way still
  // relies on them.
  std::lock_guard lock(g_cache_mutex);
  g_cache.reset();
}
}  // namespace for_tests

}  // namespace corvalith::commands::mods
