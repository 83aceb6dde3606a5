/*
 * Checks the loader table and the lookups that read it, mostly without installing anything. The
 * first test goes over each row and ties its fields together, so an incomplete new row fails here
 * instead of at launch. The others ask about concrete ids: which installed folder belongs to a
 * loader and game version, what the command line and base version become, and which bundled Java
 * is picked. Only the folder lookup needs files, which it gets from a temporary GameHome.
 */
#include "commands/loaders/loader_traits.h"

#include <gtest/gtest.h>

#include <set>

#include "../../support/log_capture.h"
#include "../launcher/launch_fixtures.h"
#include "commands/java/runtimes.h"

namespace corvalith::commands::loaders {
namespace {

namespace stdfs = std::filesystem;

// A row the launch installs carries all it needs; the keys are unique and no loader is first.
TEST(LoaderTable, EveryRowIsComplete) {
  const auto table = loader_table();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front().key, kVanilla);
  EXPECT_EQ(table.front().installed_as, nullptr);
  EXPECT_EQ(table.front().search_category, "");
  std::set<std::string_view> keys;
  for (const auto& row : table) {
    // insert() reports false in second for a key already present, so this line is the check for
    // duplicates.
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    // Compares addresses, not contents: find_loader must return the row inside the table itself.
    // The table is therefore a view of lasting storage, and callers may keep the pointer.
    EXPECT_EQ(find_loader(row.key), &row);
    // Rows without an installed_as, such as vanilla, are not installed by the launch, so the
    // fields below may be empty for them.
    if (!row.installed_as) continue;
    EXPECT_NE(row.install, nullptr) << row.key;
    EXPECT_FALSE(row.display.empty()) << row.key;
    EXPECT_TRUE(row.find_operation.starts_with("find")) << row.key;
    EXPECT_TRUE(row.remediation.starts_with("install_")) << row.key;
    EXPECT_TRUE(row.search_category.starts_with("categories:")) << row.key;
    // Reads as "if, then": a row that takes its base version from the document's parent must also
    // set names_version. The next check asks the same of a row that leaves out the client JAR.
    EXPECT_TRUE(row.base_version != BaseVersion::DocumentParent || row.names_version) << row.key;
    EXPECT_TRUE(row.client_jar || row.names_version) << row.key;
  }
  EXPECT_EQ(find_loader(std::optional<std::string>()), nullptr);
  EXPECT_EQ(find_loader("Fabric"), nullptr);  // keys are compared exactly
}

TEST(LoaderTable, InstalledLoaderNamesMustMatchAndHoldTheirDocument) {
  test::launch::GameHome home;
  // The two Fabric names differ only in the end of the game version, and 1.20 is the beginning of
  // 1.20.1, so a loose search could return the wrong one.
  for (auto id : {"1.8.9", "1.8.9-forge1.8.9-11.15.1.2318-1.8.9", "fabric-loader-0.16.9-1.20.1",
                  "fabric-loader-0.16.9-1.20", "1.21.1-neoforge-21.1.197"}) {
    test::launch::write_file(home.version_json(id), "{}");
  }
  // A half-removed install: the folder without its document.
  stdfs::create_directories(home.game_data() / "versions" / "1.21.1-neoforge-21.1.1");
  const auto dir = home.game_data();
  const LoaderTraits& forge = *find_loader(kForge);
  const LoaderTraits& fabric = *find_loader(kFabric);
  const LoaderTraits& neoforge = *find_loader(kNeoForge);
  EXPECT_EQ(*find_installed(forge, dir, "1.8.9"), "1.8.9-forge1.8.9-11.15.1.2318-1.8.9");
  // "1.8" begins the installed name "1.8.9-forge..." but is a different game version, so it must
  // not match.
  EXPECT_EQ(find_installed(forge, dir, "1.8").error(),
            "Forge for Minecraft 1.8 is missing from local versions directory");
  EXPECT_EQ(*find_installed(fabric, dir, "1.20.1"), "fabric-loader-0.16.9-1.20.1");
  EXPECT_EQ(*find_installed(fabric, dir, "1.20"), "fabric-loader-0.16.9-1.20");
  // Two folders fit this name. The one without a document is passed over, whatever order the
  // directory is listed in.
  EXPECT_EQ(*find_installed(neoforge, dir, "1.21.1"), "1.21.1-neoforge-21.1.197");

  test::LogCapture logs;
  // A folder that cannot be listed gives the caller the same "missing" error as an empty one; the
  // difference shows only in the log.
  EXPECT_EQ(find_installed(neoforge, home.root() / "nowhere", "1.21.1").error(),
            "NeoForge for Minecraft 1.21.1 is missing from local versions directory");
  EXPECT_TRUE(logs.has("Failed to read versions directory "));
}

// The command line's part and the base version: rules on the launched id come first, whatever
// the profile's loader says; the profile's loader decides the rest.
TEST(LoaderTable, LaunchRulesFollowTheRows) {
  struct Case {
    std::string id;
    std::optional<std::string> loader;
    std::optional<std::string> parent;
    bool client_jar;
    std::vector<std::string> modules;
    std::string base;
  };
  // Rows 1 and 2 launch the same NeoForge id. The client JAR is left out in both, so that rule
  // follows the id. The extra module and the base 1.21.1 appear only when the profile says
  // neoforge; with vanilla the base is the id itself. In row 5 a Fabric id under a forge profile
  // still gives 1.21.4. An unknown loader such as "quilt" acts like none.
  const std::vector<Case> cases = {
      {"1.21.1-neoforge21.1.233", "neoforge", "1.21.1", false, {"jdk.crypto.ec"}, "1.21.1"},
      {"1.21.1-neoforge21.1.233", "vanilla", "1.21.1", false, {}, "1.21.1-neoforge21.1.233"},
      {"fabric-loader-0.16.9-1.21.1", "fabric", "1.21.1", true, {}, "1.21.1"},
      {"fabric-loader-0.17.0-beta.1-1.21.1", std::nullopt, std::nullopt, true, {}, "1.21.1"},
      {"fabric-loader-0.16.9-1.21.4", "forge", "1.21.4", true, {}, "1.21.4"},
      {"1.8.9-forge1.8.9-11.15.1.2318-1.8.9", "forge", "1.8.9", true, {}, "1.8.9"},
      {"1.21.4", std::nullopt, std::nullopt, true, {}, "1.21.4"},
      {"1.21.4", "quilt", std::nullopt, true, {}, "1.21.4"},
  };
  for (const auto& c : cases) {
    // Where the expected base is the id itself, the version passed in is "x", so an answer wrongly
    // taken from the version would show.
    const std::string version = c.base == c.id ? "x" : c.base;
    const auto rule = launch_rule(c.id, c.loader);
    EXPECT_EQ(rule.client_jar, c.client_jar) << c.id;
    EXPECT_EQ(rule.jvm_modules, c.modules) << c.id;
    EXPECT_EQ(base_minecraft_version(c.id, version, c.loader, c.parent), c.base) << c.id;
  }
}

// Which of the launcher's own runtimes a launch with Java "auto" takes, with its lines.
TEST(LoaderTable, OwnJavaByLoaderAndGameVersion) {
  // Returns nothing for a row without a launch_java function. The row is used without a null
  // check, so the key must be one from the table.
  const auto java_of = [](std::string_view key, const std::string& version) {
    const LoaderTraits* row = find_loader(key);
    return row->launch_java ? row->launch_java(version) : std::nullopt;
  };
  auto java8 = java_of(kForge, "1.8.9");
  ASSERT_TRUE(java8);
  // path is a function, compared here by address and not called, so no bundled runtime has to
  // exist.
  EXPECT_EQ(java8->path, java::get_bundled_java_8_path);
  EXPECT_EQ(java8->note, "");
  // The {} is still unfilled, so this is a format string whose value is put in later by the code
  // that logs it.
  EXPECT_EQ(java8->found, "Using bundled Java 8 for Forge 1.8.9: {}");
  EXPECT_EQ(java8->fallback, "Auto-detected Java for Forge 1.8.9 (fallback)");
  // Forge has its own Java for 1.8.9 but not for 1.20.1, while 1.8.9 alone is not enough: Fabric
  // and vanilla get none for it.
  EXPECT_FALSE(java_of(kForge, "1.20.1"));
  EXPECT_FALSE(java_of(kFabric, "1.8.9"));
  EXPECT_FALSE(java_of(kVanilla, "1.8.9"));

  auto jdk21 = java_of(kNeoForge, "1.21.1");
  ASSERT_TRUE(jdk21);
  EXPECT_EQ(jdk21->note, "NeoForge 1.21.1 requires Java 21");
  EXPECT_EQ(jdk21->path, java::get_bundled_neoforge_jdk21_path);
  EXPECT_EQ(jdk21->not_found,
            "Bundled JDK 21 not yet downloaded, falling back to normal resolution");
  EXPECT_EQ(jdk21->fallback, "Auto-detected Java for NeoForge 1.21.x (fallback)");
  // The game version selects the runtime within one loader: 1.21.1 takes the JDK 21 function,
  // 26.1.2 the other one.
  auto jdk = java_of(kNeoForge, "26.1.2");
  ASSERT_TRUE(jdk);
  EXPECT_EQ(jdk->note, "NeoForge 26.1.2 requires Java 25");
  EXPECT_EQ(jdk->path, java::get_bundled_neoforge_jdk_path);
  EXPECT_EQ(jdk->found, "Using bundled JDK 27 for NeoForge: {}");
}

}  // namespace
}  // namespace corvalith::commands::loaders
