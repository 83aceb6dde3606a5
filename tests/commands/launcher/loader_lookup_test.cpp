/*
 * Checks how a version JSON is loaded from the game folder and merged with the versions it
 * inherits from. The tests write version files under a game home, load one by name through
 * load_version_json, then inspect the merged fields, the exact or leading error text, and the log
 * preview of documents that fail to parse.
 */
#include "commands/launcher/loader_lookup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/log_capture.h"
#include "launch_fixtures.h"
#include "test_paths.h"

namespace corvalith::commands::launcher {
namespace {

namespace stdfs = std::filesystem;
using test::launch::GameHome;
using test::launch::write_file;

TEST(LoadVersion, ChildMergesOntoItsParentChain) {
  GameHome home;
  home.install_fixture("1.21.1", test::launch::mojang_fixture("1.21.1"));
  home.install_fixture("fabric-loader-0.16.9-1.21.1",
                       stdfs::path(CORVALITH_FIXTURES_DIR) / "fabric" / "fabric-profile-1.21.1-0.16.9.json");
  // A second level, replacing a parent library by group and artifact and carrying a bare string.
  write_file(home.version_json("pack"), R"({"id":"pack","inheritsFrom":"fabric-loader-0.16.9-1.21.1",
    "libraries":["not a library",{"name":"org.lwjgl:lwjgl:3.3.4"}]})");
  // The chain is pack, then the Fabric profile, then 1.21.1. pack sets neither mainClass nor
  // assets, so the values checked below have to come from its ancestors.
  auto v = load_version_json(home.game_data(), "pack");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->id, "pack");
  EXPECT_EQ(v->mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(v->libraries.front().name, "org.lwjgl:lwjgl:3.3.4");
  // A prefix match also catches names with a classifier, such as
  // org.lwjgl:lwjgl:3.3.3:natives-linux.
  for (const auto& l : v->libraries) EXPECT_NE(l.name.rfind("org.lwjgl:lwjgl:3.3.3", 0), 0u) << l.name;
  EXPECT_EQ(v->assets, "17");
}

TEST(LoadVersion, FailuresNameWhatIsWrong) {
  GameHome home;
  write_file(home.version_json("self"), R"({"inheritsFrom":"self"})");
  write_file(home.version_json("a"), R"({"inheritsFrom":"b"})");
  write_file(home.version_json("b"), R"({"inheritsFrom":"a"})");
  write_file(home.version_json("orphan"), R"({"inheritsFrom":"gone"})");
  write_file(home.version_json("broken"), R"({"inheritsFrom": )");
  write_file(home.version_json("nullparent"), R"({"inheritsFrom":null,"id":"nullparent"})");
  // c0 inherits c1 and so on up to c19, whose parent c20 is never written. The depth error for c0
  // shows that the walk stops at its limit before it meets the missing file.
  for (int i = 0; i < 20; ++i)
    write_file(home.version_json("c" + std::to_string(i)), fmt::format(R"({{"inheritsFrom":"c{}"}})", i + 1));
  const auto dir = home.game_data();
  EXPECT_EQ(load_version_json(dir, "self").error(), "Version inheritance cycle: self -> self");
  EXPECT_EQ(load_version_json(dir, "a").error(), "Version inheritance cycle: a -> b -> a");
  EXPECT_EQ(load_version_json(dir, "c0").error(), "Version inheritance of c0 is deeper than 16 levels");
  EXPECT_EQ(load_version_json(dir, "orphan").error(),
            "Version JSON not found: " + home.version_json("gone").string());
  EXPECT_EQ(load_version_json(dir, "../x").error().rfind("Version JSON not found: ", 0), 0u);
  EXPECT_EQ(load_version_json(dir, "broken").error().rfind("Failed to parse version JSON: ", 0), 0u);
  // null is no parent: the document is read as a version of its own, and it lacks fields.
  test::LogCapture logs;
  const std::string long_doc = "{\"id\":\"" + std::string(1990, 'x') + "é\"}";
  write_file(home.version_json("long"), long_doc);
  EXPECT_EQ(load_version_json(dir, "nullparent").error().rfind("Failed to parse version JSON: ", 0), 0u);
  EXPECT_FALSE(load_version_json(dir, "long").ok());
  const auto preview = logs.matching("JSON preview: ");
  // The capture began after broken was loaded, so the two previews belong to nullparent and long,
  // in that order. The second is cut at 500 bytes: 7 of opening text and 493 of x.
  ASSERT_EQ(preview.size(), 2u);
  EXPECT_EQ(preview[1], "JSON preview: " + long_doc.substr(0, 500));
}

}  // namespace
}  // namespace corvalith::commands::launcher
