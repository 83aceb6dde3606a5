/*
 * Parses a stored copy of the public version manifest, checks a few known values, and makes sure
 * that writing it back gives just five keys per version.
 */
#include "minecraft/version/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "test_paths.h"

namespace corvalith::minecraft::version {
namespace {

std::string real_manifest() {
  return *fs::read_file(std::string(CORVALITH_FIXTURES_DIR) + "/mojang/version_manifest_v2.json");
}

TEST(Manifest, ReadsTheRealManifestAndWritesOnlyTheFiveKeys) {
  auto m = parse_version_manifest(real_manifest());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->versions.size(), 907u);
  EXPECT_EQ(m->latest.release, "26.2");
  ASSERT_TRUE(m->versions[0].sha1.has_value());
  auto j = version_manifest_to_json(*m);
  std::vector<std::string> keys;
  // Iteration follows the object's own order, so the comparison fixes the order of the keys too.
  for (auto it = j["versions"][0].begin(); it != j["versions"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "url", "time", "releaseTime"}));
}

}  // namespace
}  // namespace corvalith::minecraft::version
