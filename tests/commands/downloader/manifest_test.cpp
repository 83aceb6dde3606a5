/*
 * Checks where the version manifest comes from: the primary address first, then the fallback, and
 * the cached copy on disk when both fail. Each test creates an environment with a local server and
 * a game folder, registers the replies, and only then fetches. Request counts and captured log
 * lines show which path was taken, since a successful result looks the same from each source.
 */
#include "commands/downloader/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "support/log_capture.h"
#include "version_store_env.h"
#include "test_paths.h"

namespace corvalith::commands::downloader {
namespace {

namespace stdfs = std::filesystem;
using test::Reply;

// One server plays both sources, so the path alone tells a primary request from a fallback one.
constexpr const char* kPrimary = "/primary/mc/game/version_manifest_v2.json";
constexpr const char* kFallback = "/fallback/mc/game/version_manifest_v2.json";

// The tests expect 907 versions from this fixture, so replacing it means updating those numbers.
std::string real_manifest() {
  return *fs::read_file(std::string(CORVALITH_FIXTURES_DIR) + "/mojang/version_manifest_v2.json");
}

TEST(Manifest, PrimaryAnswersAndTheExactTextIsCached) {
  test::VersionStoreEnv env;
  // Kept so that the cache file can be compared with the served body character for character; a
  // parsed and rewritten document could differ in spacing.
  const std::string text = real_manifest();
  env.server().route(kPrimary, Reply::json(text));
  auto m = fetch_version_manifest();
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->versions.size(), 907u);
  EXPECT_EQ(env.server().count(kFallback), 0u);
  EXPECT_EQ(*fs::read_file(cached_manifest_path()), text);
  EXPECT_EQ(cached_manifest_path(), env.game_dir() / "cache" / "version_manifest_v2.json");
}

TEST(Manifest, FallbackAnswersWhenThePrimaryFails) {
  test::VersionStoreEnv env;
  test::LogCapture logs;
  // An entry without releaseTime makes the primary's document unreadable too.
  env.server().route(kPrimary, Reply::json(R"({"latest":{"release":"a","snapshot":"b"},"versions":[{"id":"a","type":"release","url":"u","time":"t"}]})"));
  env.server().route(kFallback, Reply::json(real_manifest()));
  auto m = fetch_version_manifest();
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(env.server().count(kPrimary), 1u);  // unreadable: not retried
  EXPECT_EQ(logs.matching("Version manifest failed: ").size(), 1u);
  // A manifest from the fallback is cached as well, not just one from the primary.
  EXPECT_TRUE(stdfs::exists(cached_manifest_path()));
}

// Runs the same double failure against three cache states in turn: no file, an unreadable file,
// and a valid file 30 hours old.
TEST(Manifest, CacheIsServedOnlyWhenBothFail) {
  test::VersionStoreEnv env;
  env.server().route(kPrimary, Reply::status_only(500));
  env.server().route(kFallback, Reply::status_only(500));

  auto none = fetch_version_manifest();
  ASSERT_FALSE(none.ok());
  const std::string& e = none.error();
  // A result of 0 from rfind with start 0 means the text begins with this prefix. The message
  // names the primary's failure first, then the fallback's after a bar, then the advice.
  EXPECT_EQ(e.rfind("Failed to fetch version manifest: Version manifest: Version manifest", 0), 0u) << e;
  EXPECT_NE(e.find(" | Version manifest (fallback): Version manifest (fallback)"), std::string::npos) << e;
  EXPECT_NE(e.find(". Check your internet connection."), std::string::npos) << e;

  // A cache that does not parse counts as none.
  ASSERT_TRUE(fs::create_dirs(cached_manifest_path().parent_path()));
  ASSERT_TRUE(fs::write_file_atomic(cached_manifest_path(), "not a manifest"));
  {
    // This capture ends with the block, before the one for the next state begins.
    test::LogCapture logs;
    EXPECT_FALSE(fetch_version_manifest().ok());
    EXPECT_TRUE(logs.has("Failed to parse cached manifest: "));
  }

  ASSERT_TRUE(fs::write_file_atomic(cached_manifest_path(), real_manifest()));
  // The time is set after the write, because writing would make the file new again. The extra five
  // minutes keep the age clear of the hour boundary, so whole hours come out as 30. Age does not
  // stop the cache from being served.
  stdfs::last_write_time(cached_manifest_path(),
                         stdfs::file_time_type::clock::now() - std::chrono::hours(30) - std::chrono::minutes(5));
  test::LogCapture logs;
  auto cached = fetch_version_manifest();
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ(cached->versions.size(), 907u);
  EXPECT_TRUE(logs.has("Cached manifest is 30 hours old, will try fresh fetch first"));
  EXPECT_TRUE(logs.has("Loaded version manifest from cache"));
  EXPECT_TRUE(logs.has("Using cached version manifest as fallback after network failure"));
  EXPECT_TRUE(logs.has("Network diagnostics for manifest failure: "));
}

}  // namespace
}  // namespace corvalith::commands::downloader
