/*
 * Checks which libraries apply to a platform, which native archive belongs to a library, and how a
 * loader's profile is merged into its parent version. Rule results are compared for a Windows and
 * a Linux profile, first with a small table and then with stored real documents. The merge takes a
 * parsed parent and the child as plain JSON, because a child may be incomplete or hold values of
 * the wrong kind. The Linux side uses the profile of the machine that runs the tests, so they
 * expect a Linux host.
 */
#include "minecraft/version/version_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "test_paths.h"

namespace corvalith::minecraft::version {
namespace {

std::string read_fixture(const std::string& rel) {
  auto text = fs::read_file(std::string(CORVALITH_FIXTURES_DIR) + "/" + rel);
  EXPECT_TRUE(text.ok()) << rel;
  return text.ok() ? *text : std::string();
}

// A failed parse is recorded and gives an empty record, so the caller continues with no libraries
// and no arguments.
VersionDetails real(const std::string& id) {
  auto v = parse_version_details(read_fixture("mojang/" + id + ".json"));
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? *v : VersionDetails{};
}

// Builds the library through library_from_value, the same conversion that takes JSON values and
// can decline them.
Library lib(const std::string& json) {
  auto l = library_from_value(Json::parse(json));
  EXPECT_TRUE(l.has_value()) << json;
  return l ? *l : Library{};
}

// This is the current platform's profile, not a fixed one; the rule table test ends by checking
// that its name is linux.
const platform::PlatformProfile& linux_profile() { return platform::current_profile(); }

TEST(VersionRules, BaseCoordinate) {
  EXPECT_EQ(library_base_coordinate("g:a:1.0"), "g:a");
  EXPECT_EQ(library_base_coordinate("g:a:1.0:natives-linux"), "g:a");
  EXPECT_EQ(library_base_coordinate("a:b"), "a:b");
  EXPECT_EQ(library_base_coordinate("plain"), "plain");
  // The cut is made at the second colon even when the part before it is empty, which leaves the
  // first colon in the result.
  EXPECT_EQ(library_base_coordinate("a::c"), "a:");
}

TEST(VersionRules, RuleTableForBothProfiles) {
  const auto win = platform::windows_profile();
  struct Case {
    const char* rules;
    bool on_windows;
    bool on_linux;
  };
  // No rules at all means the library applies, but an empty list allows nothing. With an allow for
  // everyone followed by a disallow for windows, Windows matches both and is refused, while Linux
  // matches only the first and stays allowed. A rule with just an arch of x86 still allows both
  // profiles. Names and actions are case-sensitive, so "Windows" and "Allow" have no effect.
  const Case cases[] = {
      {"null", true, true},
      {"[]", false, false},
      {R"([{"action":"allow"}])", true, true},
      {R"([{"action":"allow","os":{"name":"windows"}}])", true, false},
      {R"([{"action":"allow","os":{"name":"linux"}}])", false, true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", false, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true, true},
      {R"([{"action":"allow","os":{"arch":"x86"}}])", true, true},
      {R"([{"action":"allow","os":{"name":"Windows"}}])", false, false},
      {R"([{"action":"Allow"}])", false, false},
  };
  for (const auto& c : cases) {
    Library l = lib(std::string(R"({"name":"g:a:1","rules":)") + c.rules + "}");
    EXPECT_EQ(library_applies(l, win), c.on_windows) << c.rules;
    EXPECT_EQ(library_applies(l, linux_profile()), c.on_linux) << c.rules;
  }
  EXPECT_EQ(linux_profile().os_name, "linux");
}

TEST(VersionRules, NativesOfTheOldDocument) {
  auto v = real("1.8.9");
  const auto win = platform::windows_profile();
  std::map<std::string, std::string> on_linux, on_windows;
  // Both questions are asked per library: the rules may exclude it, and one that applies may still
  // have no native archive for the platform.
  for (const auto& l : v.libraries) {
    if (library_applies(l, linux_profile()))
      if (auto a = natives_artifact(l, linux_profile())) on_linux[l.name] = a->path;
    if (library_applies(l, win))
      if (auto a = natives_artifact(l, win)) on_windows[l.name] = a->path;
  }
  EXPECT_EQ(on_linux.size(), 2u);  // lwjgl-platform 2.9.4 and jinput-platform
  // Indexing a missing name adds an empty path, in which nothing is found, so the check fails
  // without crashing. The size is compared before this for the same reason.
  EXPECT_NE(on_linux["org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209"].find("natives-linux"),
            std::string::npos);
  EXPECT_EQ(on_linux.count("tv.twitch:twitch-platform:6.5"), 0u);  // disallowed on linux
  EXPECT_NE(on_windows["tv.twitch:twitch-platform:6.5"].find("natives-windows-64"), std::string::npos);
  EXPECT_NE(on_windows["tv.twitch:twitch-external-platform:4.5"].find("natives-windows-64"),
            std::string::npos);
}

TEST(VersionRules, RuleGuardedNativesOfNewDocuments) {
  for (const char* id : {"1.16.5", "1.21.1", "1.21.4", "1.21.11", "26.1"}) {
    SCOPED_TRACE(id);
    auto v = real(id);
    size_t linux_natives = 0, windows_natives = 0;
    for (const auto& l : v.libraries) {
      // In these documents a native archive can be a library of its own, marked in the last part
      // of its name and chosen by its rules, with no classifier table involved.
      const bool is_native = l.name.find(":natives-") != std::string::npos;
      if (!is_native) continue;
      const bool lin = library_applies(l, linux_profile());
      const bool win = library_applies(l, platform::windows_profile());
      EXPECT_FALSE(lin && win) << l.name;
      if (lin) {
        ++linux_natives;
        EXPECT_NE(l.name.find("natives-linux"), std::string::npos) << l.name;
      }
      if (win) {
        ++windows_natives;
        EXPECT_NE(l.name.find("natives-windows"), std::string::npos) << l.name;
      }
    }
    // The oldest of these documents is exempt: it need not have libraries named in this way, so
    // its counts may be zero.
    if (std::string(id) != "1.16.5") {
      EXPECT_GT(linux_natives, 0u);
      EXPECT_GT(windows_natives, 0u);
    }
  }
}

TEST(VersionRules, ArchPlaceholder) {
  // Both word sizes are offered with different paths, so a wrong replacement for ${arch} would
  // show. The Windows profile gives 64 and thus p64. Linux has no entry under natives and gets
  // nothing. The classifier function returns the text with its placeholder still in place.
  Library l = lib(R"({"name":"g:a:1","natives":{"windows":"natives-windows-${arch}"},
    "downloads":{"classifiers":{"natives-windows-64":{"path":"p64","sha1":"s","size":1,"url":"u"},
                                "natives-windows-32":{"path":"p32","sha1":"s","size":1,"url":"u"}}}})");
  auto a = natives_artifact(l, platform::windows_profile());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->path, "p64");
  EXPECT_FALSE(natives_artifact(l, linux_profile()).has_value());
  EXPECT_EQ(windows_natives_classifier(l), "natives-windows-${arch}");
}

TEST(VersionRules, MergesTheRealLoaderProfiles) {
  struct Case {
    const char* file;
    size_t child_libs, parent_kept;
    const char* main_class;
    size_t jvm_added, game_added;
  };
  // parent_kept counts the parent's libraries that the child doesn't replace. For the first
  // profile the merged list has 8 + 97 = 105 entries, for the second 47 + 86 = 133.
  const Case cases[] = {
      {"fabric/fabric-profile-1.21.1-0.16.9.json", 8, 97, "net.fabricmc.loader.impl.launch.knot.KnotClient", 1, 0},
      {"neoforge/neoforge-21.1.197.json", 47, 86, "cpw.mods.bootstraplauncher.BootstrapLauncher", 15, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto parent = real("1.21.1");
    const auto parent_jvm = parent.arguments->jvm.size();
    const auto parent_game = parent.arguments->game.size();
    auto child = Json::parse(read_fixture(c.file));
    auto merged = merge_parent_version(parent, child, "folder-name");
    EXPECT_EQ(merged.id, "folder-name");
    EXPECT_EQ(merged.mainClass, c.main_class);
    ASSERT_EQ(merged.libraries.size(), c.child_libs + c.parent_kept);
    // The child's libraries stand before those of the parent.
    EXPECT_EQ(merged.libraries.front().name, child["libraries"][0]["name"].get<std::string>());
    // The child's arguments are added to the parent's and don't replace them, hence the sums.
    EXPECT_EQ(merged.arguments->jvm.size(), parent_jvm + c.jvm_added);
    EXPECT_EQ(merged.arguments->game.size(), parent_game + c.game_added);
    EXPECT_EQ(merged.downloads, parent.downloads);
    EXPECT_EQ(merged.assetIndex, parent.assetIndex);
    EXPECT_EQ(merged.javaVersion, parent.javaVersion);
  }
}

TEST(VersionRules, MergeEdgeCases) {
  VersionDetails parent;
  parent.id = "p";
  parent.type = "release";
  parent.mainClass = "Main";
  // The child's g:a:2 removes both g:a entries, the natives one included, because versions and
  // classifiers are not compared. g:ab:1 stays, as a shared beginning is not enough. x:y appears
  // twice and both remain: the parent's list is checked against the child and not against itself.
  for (const char* n : {"g:a:1", "g:a:1:natives-linux", "g:ab:1", "plain", "x:y:1", "x:y:2"})
    parent.libraries.push_back(Library{n});
  parent.assets = "1";

  // Three of the child's libraries can't be read: one without a name, one with a rule lacking its
  // action, and one with a number as classifier. They are skipped and the rest still count. The
  // child's id gives way to the name passed in, and its assets are ignored.
  auto merged = merge_parent_version(parent, Json::parse(R"({
    "id": "other", "mainClass": 5, "type": "snapshot", "minecraftArguments": "--x",
    "assetIndex": {"id": "zzz"}, "assets": "zzz", "arguments": {"game": ["g"], "jvm": ["j"]},
    "libraries": [{"name": "g:a:2"}, {"name": "plain"}, {"name": "q:r:1"}, {"name": "q:r:2"},
                  {"nom": "bad"}, {"name": "g:z:1", "rules": [{"os": {}}]},
                  {"name": "g:w:1", "natives": {"windows": 3}}]})"),
                                     "v");
  std::vector<std::string> names;
  for (const auto& l : merged.libraries) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"g:a:2", "plain", "q:r:1", "q:r:2", "g:ab:1", "x:y:1", "x:y:2"}));
  EXPECT_EQ(merged.id, "v");
  EXPECT_EQ(merged.mainClass, "Main");  // not a string: ignored
  EXPECT_EQ(merged.type, "snapshot");
  EXPECT_EQ(merged.minecraftArguments, "--x");
  EXPECT_FALSE(merged.arguments.has_value());  // the parent had none
  EXPECT_EQ(merged.assets, "1");

  // Now the parent has arguments, though empty, so the child's can be added. The two lists are
  // judged separately: a game value that is not a list is ignored while jvm is still taken.
  parent.arguments = Arguments{};
  auto only_jvm = merge_parent_version(parent, Json::parse(R"({"arguments": {"game": "no", "jvm": ["j"]}})"), "v");
  EXPECT_EQ(only_jvm.arguments->game.size(), 0u);
  EXPECT_EQ(only_jvm.arguments->jvm.size(), 1u);

  // No entry is readable here, so nothing is replaced and the parent's libraries all stay.
  auto none_read = merge_parent_version(parent, Json::parse(R"({"libraries": [1, {"x": 2}]})"), "v");
  EXPECT_EQ(none_read.libraries.size(), parent.libraries.size());

  // A null pointer and a value that is not an array give no result, whereas an array with only bad
  // entries gives an empty list. Callers can tell the two apart.
  EXPECT_FALSE(libraries_from_value(nullptr).has_value());
  Json not_array = Json::object();
  EXPECT_FALSE(libraries_from_value(&not_array).has_value());
  Json bad_only = Json::parse(R"([1])");
  EXPECT_EQ(libraries_from_value(&bad_only)->size(), 0u);
}

}  // namespace
}  // namespace corvalith::minecraft::version
