/*
 * Checks the Modrinth cache at three levels: stamped entries in plain maps, the JSON file they are
 * written to, and the process-wide copy shared by tasks. A task takes a copy of the global cache,
 * puts entries into it and stores it back, and the store merges by key and then saves the file.
 * The file is read at the first take, so tests that prepare one must write it before that. Expiry
 * is judged on reading, while removal happens in a purge.
 */
#include "commands/mods/modrinth_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "modrinth_world.h"
#include "support/log_capture.h"

namespace corvalith::commands::mods {
namespace {

using namespace std::chrono_literals;
using test::loaders::fixture_text;
using test::mods::ModrinthWorld;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

// The result is used unchecked, so the fixture has to parse. It holds one version.
std::vector<ModrinthVersion> chunky_versions() {
  return *parse_version_list(fixture_text("modrinth/modrinth-versions-chunky.json"));
}

// The name is built from the slug, as in "sodium name", so a later check can tell this entry from
// one that was changed.
ModCompatibility summary(const std::string& slug) { return {slug, slug + " name", "d", {"1.21.1"}, true}; }

// Age is cut to whole seconds before it is compared with 3600, so 3599.9 seconds counts as 3599
// and is still fresh, while exactly 3600 is expired. A stamp in the future gives a negative age
// and stays valid, which covers a clock that was set back.
TEST(ModrinthCache, EntriesExpireAtOneHourOfWholeSeconds) {
  // One fixed time is used for the stamps and the comparison, so the ages in the table are exact
  // however long the test runs.
  const time::DateTime now = time::now();
  struct Case {
    std::chrono::nanoseconds age;
    bool expired;
  };
  const Case cases[] = {{3599s, false}, {3599s + 900ms, false}, {3600s, true}, {7200s, true}, {-60s, false}};
  for (const auto& c : cases) EXPECT_EQ(cache_entry_expired(now - c.age, now), c.expired) << c.age.count();

  ModrinthCache cache;
  cache.versions["old:1.21.1:fabric"] = {chunky_versions(), now - 3600s};
  // The getters take no time argument and read the clock themselves, so this entry is given ten
  // seconds of slack before it would expire.
  cache.versions["young:1.21.1:fabric"] = {chunky_versions(), now - 3590s};
  cache.compatibility["future"] = {summary("future"), now + 60s};
  cache.projects["gone"] = {*parse_project(fixture_text("modrinth/modrinth-project-chunky.json")), now - 4000s};
  EXPECT_FALSE(get_cached_versions(cache, "old", "1.21.1", "fabric"));  // counts as absent...
  EXPECT_EQ(cache.versions.count("old:1.21.1:fabric"), 1u);           // ...but stays until a purge
  ASSERT_TRUE(get_cached_versions(cache, "young", "1.21.1", "fabric"));
  ASSERT_TRUE(get_cached_compatibility(cache, "future"));

  // With the fixed time, the purge removes old at 3600 seconds and gone at 4000, and keeps young
  // at 3590 and future at minus 60. It has to cover the three maps.
  cleanup_expired_entries(cache, now);
  EXPECT_EQ(cache.versions.size(), 1u);
  EXPECT_EQ(cache.compatibility.size(), 1u);
  EXPECT_TRUE(cache.projects.empty());
}

// A version key is slug, game version and loader joined by colons. Nothing is folded to lower
// case, so a caller that varies the spelling misses the entry.
TEST(ModrinthCache, KeysAreExactTexts) {
  ModrinthCache cache;
  put_cached_versions(cache, "sodium", "1.21.1", "fabric", chunky_versions());
  EXPECT_EQ(cache.versions.begin()->first, "sodium:1.21.1:fabric");
  EXPECT_TRUE(get_cached_versions(cache, "sodium", "1.21.1", "fabric"));
  EXPECT_FALSE(get_cached_versions(cache, "Sodium", "1.21.1", "fabric"));
  EXPECT_FALSE(get_cached_versions(cache, "sodium", "1.21.1", "Fabric"));
  // A put under the same key replaces the list and restarts its hour.
  cache.versions.begin()->second.cached_at -= 3000s;
  put_cached_versions(cache, "sodium", "1.21.1", "fabric", {});
  // An empty list is a valid entry at this level and is returned as a hit. The rule that empty
  // answers are not cached is kept by the fetching code.
  EXPECT_TRUE(get_cached_versions(cache, "sodium", "1.21.1", "fabric")->empty());
  // The stamp was moved back 3000 seconds above, so a put that replaced the list but kept the old
  // stamp would fail here.
  EXPECT_LT(time::seconds_between(cache.versions.begin()->second.cached_at, time::now()), 60);
}

TEST(ModrinthCache, FileRoundTripAndTimeForms) {
  ModrinthWorld world;
  const std::string text = R"({"projects":{},"compatibility":{"sodium":{"data":{"slug":"sodium","name":"Sodium",)"
                           R"("description":"d","supported_versions":["1.21.1"],"supports_fabric":true},)"
                           R"("cached_at":"2025-06-01T10:30:00+02:00"}},"versions":{}})";
  auto cache = parse_modrinth_cache(text);
  ASSERT_TRUE(cache.ok()) << cache.error();
  const std::string written = to_pretty(to_json(*cache));
  // Stamps are read with any offset and written in UTC: 10:30 at +02:00 becomes 08:30Z.
  EXPECT_NE(written.find(R"("cached_at": "2025-06-01T08:30:00Z")"), std::string::npos) << written;
  // Position 4 follows from an opening brace, a line break and two spaces of indent, so projects
  // must be the first key.
  EXPECT_EQ(written.find("\"projects\": {}"), 4u) << written;  // root order, empty maps as {}
  EXPECT_NE(written.back(), '\n');

  // Written back whole, versions included.
  put_cached_versions(*cache, "chunky", "1.21.11", "fabric", chunky_versions());
  ASSERT_TRUE(save_modrinth_cache(*cache).ok());
  auto back = parse_modrinth_cache(read_file(modrinth_cache_path()));
  ASSERT_TRUE(back.ok()) << back.error();
  // The sodium entry is long past its hour yet survives the trip, so neither parsing nor saving
  // purges. Comparing the JSON forms also covers the stamps as they are written.
  EXPECT_EQ(to_json(*back), to_json(*cache));

  // Every key is required, also inside an entry: one broken entry drops the whole file.
  for (const std::string bad : {std::string("{}"), std::string(R"({"projects":{},"compatibility":{},"versions":{"k":{"data":[]}}})")})
    EXPECT_FALSE(parse_modrinth_cache(bad).ok()) << bad;
  // The first 24 characters are exactly the expected text; what follows them is left open.
  EXPECT_EQ(parse_modrinth_cache("{}").error().substr(0, 24), "missing field `projects`");
}

TEST(ModrinthCache, AnUnreadableFileIsKeptAsideAndTheCacheStartsEmpty) {
  ModrinthWorld world;
  test::LogCapture logs;
  // An empty object is valid JSON but lacks the required maps, so it is treated as broken rather
  // than as an empty cache.
  write_file(modrinth_cache_path(), "{}");
  ModrinthCache cache = modrinth_cache_get_global();
  EXPECT_TRUE(cache.versions.empty());
  EXPECT_TRUE(logs.has("Failed to parse cache file: missing field `projects`"));
  EXPECT_FALSE(stdfs::exists(modrinth_cache_path()));
  // The part of the name after the last dash is left open, so the folder is searched by prefix.
  // The count proves that one copy was made, and its content must be untouched.
  size_t aside = 0;
  for (const auto& e : stdfs::directory_iterator(modrinth_cache_path().parent_path()))
    if (e.path().filename().string().rfind("modrinth_cache.json.corrupt-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), "{}");
    }
  EXPECT_EQ(aside, 1u);

  // Not UTF-8 at all: the read fails the same way.
  for_tests::reset_modrinth_cache_global();
  write_file(modrinth_cache_path(), "\xff\xfe{");
  (void)modrinth_cache_get_global();
  EXPECT_TRUE(logs.has("Failed to read cache file:"));
}

// The first take loads the file and purges the shared cache; later takes copy what is in memory.
TEST(ModrinthCache, TheFileIsReadOnceAndTakesAreCopies) {
  ModrinthWorld world;
  test::LogCapture logs;
  ModrinthCache first;
  first.versions["stale:1.21.1:fabric"] = {chunky_versions(), time::now() - 3700s};
  put_cached_versions(first, "chunky", "1.21.11", "fabric", chunky_versions());
  // Saving directly, not through the global store, leaves the shared cache unloaded, so the take
  // below has to read this file.
  ASSERT_TRUE(save_modrinth_cache(first).ok());

  ModrinthCache a = modrinth_cache_get_global();
  EXPECT_EQ(logs.matching("Loaded Modrinth cache from disk").size(), 1u);
  EXPECT_EQ(a.versions.count("stale:1.21.1:fabric"), 0u);  // purged at the take
  a.versions.clear();                                      // a change to a copy...
  ModrinthCache b = modrinth_cache_get_global();
  EXPECT_EQ(b.versions.size(), 1u);  // ...is not seen by the next take
  EXPECT_EQ(logs.matching("Loaded Modrinth cache from disk").size(), 1u);
  // The file keeps the stale entry until the next store.
  EXPECT_NE(read_file(modrinth_cache_path()).find("stale:1.21.1:fabric"), std::string::npos);
}

// Two tasks that took their copies at the same time store different entries: both stay, in
// memory and in the file; per key the newer stamp wins.
TEST(ModrinthCache, StoresMergeByKeyAndTheNewerEntryWins) {
  ModrinthWorld world;
  // Both copies are taken before either store, so neither contains the other's entry. Plain
  // replacement would lose whichever was stored first.
  ModrinthCache a = modrinth_cache_get_global();
  ModrinthCache b = modrinth_cache_get_global();
  put_cached_compatibility(a, "sodium", summary("sodium"));
  put_cached_compatibility(b, "lithium", summary("lithium"));
  put_cached_versions(b, "chunky", "1.21.11", "fabric", chunky_versions());
  std::thread ta([&] { modrinth_cache_store_global(a); });
  std::thread tb([&] { modrinth_cache_store_global(b); });
  ta.join();
  tb.join();
  ModrinthCache now = modrinth_cache_get_global();
  EXPECT_TRUE(get_cached_compatibility(now, "sodium"));
  EXPECT_TRUE(get_cached_compatibility(now, "lithium"));
  EXPECT_TRUE(get_cached_versions(now, "chunky", "1.21.11", "fabric"));
  auto on_disk = parse_modrinth_cache(read_file(modrinth_cache_path()));
  ASSERT_TRUE(on_disk.ok());
  // Both entries must reach the file as well, whichever thread saved last, so the merged cache is
  // what gets written and not the caller's copy.
  EXPECT_EQ(on_disk->compatibility.size(), 2u);

  // A copy holding an older entry does not overwrite a newer one.
  ModrinthCache older = now;
  // An age of about 100 seconds is well within the hour, so the entry is turned down for being
  // older than the stored one and not for being expired.
  older.compatibility["sodium"].cached_at -= 100s;
  older.compatibility["sodium"].data.name = "old name";
  modrinth_cache_store_global(older);
  EXPECT_EQ(get_cached_compatibility(modrinth_cache_get_global(), "sodium")->name, "sodium name");

  // No temporary file is left beside the cache.
  for (const auto& e : stdfs::directory_iterator(modrinth_cache_path().parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(ModrinthCache, AFailedSaveKeepsTheStoreInMemory) {
  ModrinthWorld world;
  test::LogCapture logs;
  // The launcher folder is a file: the cache folder cannot be made.
  write_file(world.env().launcher_dir(), "not a folder");
  ModrinthCache c = modrinth_cache_get_global();
  put_cached_compatibility(c, "sodium", summary("sodium"));
  // The store reports a failed save in the log alone. The merge into memory stands, so the running
  // program keeps the entry even though it is not on disk.
  modrinth_cache_store_global(std::move(c));
  EXPECT_TRUE(logs.has("Failed to save Modrinth cache: Failed to create cache directory:"));
  EXPECT_TRUE(get_cached_compatibility(modrinth_cache_get_global(), "sodium"));
}

}  // namespace
}  // namespace corvalith::commands::mods
