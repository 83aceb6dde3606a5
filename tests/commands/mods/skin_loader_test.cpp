/*
 * Checks the skin loader's side of a profile: the configuration text for skins on and off, the
 * renaming of its JAR between enabled and disabled, the clearing of its caches, and the refresh at
 * start-up. The SkinLoader fixture supplies a temporary game folder and paths into it; tests plant
 * files there, call the functions directly or through the registry, and then read the folder and
 * the log. Several tests put a plain file or a link among the profiles to show that one bad entry
 * does not stop the work on the others.
 */
#include "commands/mods/skin_loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "commands/mods/mods.h"
#include "commands/settings/settings.h"
#include "lib/command.h"
#include "../loaders/loader_env.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "support/planted_links.h"

namespace corvalith::commands::mods {
namespace {

using test::loaders::LoaderEnv;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;
using test::loaders::files_in;

// Compared byte for byte, so indentation, key order and the missing final newline count as well.
// {USERNAME} is a literal part of the file, not something these functions fill in.
constexpr std::string_view kFullConfig = R"({
  "cacheExpiry": 60,
  "enable": true,
  "enableCacheAutoClean": true,
  "enableCape": true,
  "enableDynamicSkull": true,
  "enableLocalProfileCache": true,
  "enableLogStdOut": true,
  "enableTransparentSkin": true,
  "forceDisableCache": false,
  "forceLoadAllTextures": false,
  "forceUpdateSkull": false,
  "loadlist": [
    {
      "cape": "https://files.corvalith.app/textures/capes/{USERNAME}.png",
      "checkPNG": true,
      "model": "auto",
      "name": "Corvalith",
      "skin": "https://files.corvalith.app/textures/skins/{USERNAME}.png",
      "type": "Legacy"
    },
    {
      "apiRoot": "https://api.mojang.com/",
      "name": "Mojang",
      "sessionRoot": "https://sessionserver.mojang.com/",
      "type": "MojangAPI"
    }
  ],
  "threadPoolSize": 2
})";

// Members are built from top to bottom, so the endpoint and the game folder are set before a test
// body runs, and they are undone in reverse.
class SkinLoader : public ::testing::Test {
 protected:
  // The configuration names the maker's texture server by its compiled address.
  testing::CompiledEndpoints compiled_;
  stdfs::path profile(const std::string& id) const { return env_.game_dir() / "profiles" / id; }
  stdfs::path config(const std::string& id) const {
    return profile(id) / "CustomSkinLoader" / "CustomSkinLoader.json";
  }
  // The first load-list entry's name of the profile's configuration, "" when there is none.
  std::string first_source(const std::string& id) const {
    // An empty text is taken as "no configuration". Other text has to be valid JSON, or the parse
    // throws and the test fails.
    const std::string text = read_file(config(id));
    if (text.empty()) return "";
    return nlohmann::json::parse(text)["loadlist"][0]["name"];
  }
  // Loads, changes one field and writes back, so the other settings keep their values. A failed
  // ASSERT leaves this helper alone; the calling test carries on, marked as failed.
  void set_saved_skins(bool on) {
    auto s = settings::load_settings();
    s.skins_enabled = on;
    ASSERT_TRUE(settings::write_settings_file(s).ok());
  }

  LoaderEnv env_;
  // Keeps a value set on the machine running the tests from changing the texture addresses in the
  // expected text.
  testing::ScopedEnv skins_{"CORVALITH_SKINS_URL", std::nullopt};
};

// Works through the writer in turn: both modes, replacement of an odd file, the choice of
// endpoint, and refusals.
TEST_F(SkinLoader, ConfigurationOfEachModeWithSortedKeys) {
  ASSERT_TRUE(write_csl_config("p", true).ok());
  const std::string full = read_file(config("p"));
  EXPECT_EQ(full, kFullConfig);
  EXPECT_EQ(to_pretty(Value::parse(full)), full);  // keys in ascending byte order throughout

  // Written to the same profile, so this also shows that the file of the other mode is replaced.
  ASSERT_TRUE(write_csl_config("p", false).ok());
  const std::string off = read_file(config("p"));
  EXPECT_EQ(to_pretty(Value::parse(off)), off);
  const auto doc = nlohmann::json::parse(off);
  EXPECT_EQ(doc["loadlist"].size(), 2u);
  // The whole object is compared, so an additional key in this entry would fail the test.
  EXPECT_EQ(doc["loadlist"][0], (nlohmann::json{{"name", "GameProfile"}, {"type", "GameProfile"}}));
  EXPECT_EQ(doc["loadlist"][1]["type"], "MojangAPI");
  // With skins off, the launcher's own texture server must not appear anywhere in the text, not
  // merely be moved down the list.
  EXPECT_EQ(off.find("files.corvalith.app"), std::string::npos);

  // Whatever stands in the file's place is replaced whole, without reading from it.
  stdfs::create_directories(profile("fifo") / "CustomSkinLoader");
  // Opening a FIFO blocks until its other end is opened, so a writer that opened the existing path
  // would hang here.
  ASSERT_EQ(::mkfifo(config("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(write_csl_config("fifo", true).ok());
  // Reading succeeds because a regular file now has the name; a FIFO still there would block this
  // line too.
  EXPECT_EQ(read_file(config("fifo")), kFullConfig);

  // The texture server is its own endpoint: the HUD files variable does not move it.
  testing::ScopedEnv files("CORVALITH_FILES_URL", "https://127.0.0.1:1/hud");
  // Overrides the fixture's setting until the end of the test. The text is asked for after this,
  // so the variable has to be read at the time of the call.
  testing::ScopedEnv skins("CORVALITH_SKINS_URL", "https://skins.test");
  EXPECT_NE(
      csl_config_text(true).find(R"("skin": "https://skins.test/textures/skins/{USERNAME}.png")"),
      std::string::npos);

  // Both functions refuse an id that is not a plain folder name, one that climbs out of profiles
  // and one with a separator.
  EXPECT_EQ(write_csl_config("..", true).error().rfind(R"(Invalid profile id "..": )", 0), 0u);
  EXPECT_EQ(set_csl_mod_enabled("a/b", false).error().rfind(R"(Invalid profile id "a/b": )", 0),
            0u);
  // A regular file holds the profile's name, so no folder can be created below it. The system's
  // reason follows the prefix and is left out of the comparison.
  write_file(profile("file-not-folder"), "x");
  EXPECT_EQ(write_csl_config("file-not-folder", true)
                .error()
                .rfind("Failed to create CustomSkinLoader config directory: ", 0),
            0u);
}

TEST_F(SkinLoader, TogglesTheFirstSkinLoaderJarByName) {
  // `changed` is the value the call should answer, true when a file was renamed; `after` is the
  // complete content of the mods folder.
  struct Case {
    std::vector<std::string> files;
    bool enable;
    bool changed;
    std::set<std::string> after;
  };
  // Asking for the state a JAR already has answers false and leaves it alone. Matching ignores
  // case: enabling drops the nine characters of ".DISABLED", and disabling appends a lower-case
  // ".disabled" to the name as it stands. In the last case one file has the name without the JAR
  // ending and the other the ending without the name, so neither qualifies.
  const Case cases[] = {
      {{"CustomSkinLoader-Fabric.jar"}, false, true, {"CustomSkinLoader-Fabric.jar.disabled"}},
      {{"CustomSkinLoader-Fabric.jar.disabled"},
       false,
       false,
       {"CustomSkinLoader-Fabric.jar.disabled"}},
      {{"CustomSkinLoader-Fabric.jar.disabled"}, true, true, {"CustomSkinLoader-Fabric.jar"}},
      {{"CustomSkinLoader-Fabric.jar"}, true, false, {"CustomSkinLoader-Fabric.jar"}},
      {{"CUSTOMSKINLOADER.JAR"}, false, true, {"CUSTOMSKINLOADER.JAR.disabled"}},
      {{"CustomSkinLoader.jar.DISABLED"}, true, true, {"CustomSkinLoader.jar"}},
      {{"customskinloader-notes.txt", "sodium.jar"},
       false,
       false,
       {"customskinloader-notes.txt", "sodium.jar"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A profile of its own for each case, so the files of one cannot be the first match of the
    // next.
    const std::string id = "p" + std::to_string(n++);
    for (const auto& f : c.files) write_file(profile(id) / "mods" / f, "jar");
    auto r = set_csl_mod_enabled(id, c.enable);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.changed) << c.files[0];
    EXPECT_EQ(files_in(profile(id) / "mods"), c.after) << c.files[0];
  }
  // A profile without a mods folder is no error: there is nothing to toggle, so the answer is
  // false.
  stdfs::create_directories(profile("nomods"));
  EXPECT_FALSE(*set_csl_mod_enabled("nomods", true));
}

TEST_F(SkinLoader, ARenameNeverReplacesTheNewerFileOfTheOtherName) {
  const stdfs::path mods = profile("p") / "mods";
  // Sets the times explicitly, because two files written one after the other could get equal or
  // too close timestamps to say which is newer.
  auto age = [](const stdfs::path& p, time_t secs) {
    struct timespec t[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  };
  test::LogCapture logs;
  // Only the enabled JAR is met: disabling finds the older disabled copy in the way.
  write_file(mods / "CustomSkinLoader.jar", "new");
  write_file(mods / "CustomSkinLoader.jar.disabled", "old");
  age(mods / "CustomSkinLoader.jar", 2'000'000);
  age(mods / "CustomSkinLoader.jar.disabled", 1'000'000);
  // The rename works on names inside this opened folder, so the handle serves both calls below.
  auto dir = fs::Folder::open(mods);
  ASSERT_TRUE(dir.ok()) << dir.error();
  // The file being renamed has time 2,000,000 against 1,000,000 for the one in its way, so it
  // takes the name and the old content goes.
  ASSERT_TRUE(rename_keeping_newer(*dir, "CustomSkinLoader.jar", "CustomSkinLoader.jar.disabled", "p").ok());
  EXPECT_EQ(files_in(mods), std::set<std::string>{"CustomSkinLoader.jar.disabled"});
  EXPECT_EQ(read_file(mods / "CustomSkinLoader.jar.disabled"), "new");

  // The opposite case: 500,000 is older than the file now under the disabled name, so the file to
  // be renamed is dropped and the target keeps "new".
  write_file(mods / "CustomSkinLoader.jar", "older");
  age(mods / "CustomSkinLoader.jar", 500'000);
  ASSERT_TRUE(rename_keeping_newer(*dir, "CustomSkinLoader.jar", "CustomSkinLoader.jar.disabled", "p").ok());
  EXPECT_EQ(files_in(mods), std::set<std::string>{"CustomSkinLoader.jar.disabled"});
  EXPECT_EQ(read_file(mods / "CustomSkinLoader.jar.disabled"), "new");
  // One line from each call: the collision is logged whichever of the two files wins.
  EXPECT_EQ(logs.matching("kept the newer").size(), 2u);
  EXPECT_TRUE(
      logs.has("Both CustomSkinLoader.jar and CustomSkinLoader.jar.disabled exist for profile p; "
               "kept the newer "
               "CustomSkinLoader.jar.disabled"));
}

// Three entries stand under profiles: "a" with JAR, caches and configuration, "b" as an empty
// folder, and "plain", which is a file. One call has to deal with them together.
TEST_F(SkinLoader, SettingSkinsRewritesEveryProfileAndTogglesTheJar) {
  write_file(profile("a") / "mods" / "CustomSkinLoader_Fabric-14.24.jar", "csl");
  write_file(profile("a") / "CustomSkinLoader" / "caches" / "skin.png", "png");
  write_file(profile("a") / "CustomSkinLoader" / "ProfileCache" / "steve.json", "{}");
  write_file(config("a"), R"({"loadlist": []})");
  stdfs::create_directories(profile("b"));
  write_file(env_.game_dir() / "profiles" / "plain", "not a profile");
  test::LogCapture logs;

  ASSERT_TRUE(set_skins_enabled(false).ok());
  EXPECT_FALSE(settings::load_settings().skins_enabled);
  EXPECT_EQ(files_in(profile("a") / "mods"),
            std::set<std::string>{"CustomSkinLoader_Fabric-14.24.jar.disabled"});
  // Both cache folders are gone along with their content, and the configuration is what remains.
  EXPECT_EQ(files_in(profile("a") / "CustomSkinLoader"),
            std::set<std::string>{"CustomSkinLoader.json"});
  EXPECT_EQ(first_source("a"), "GameProfile");
  EXPECT_EQ(first_source("b"), "GameProfile");
  // The configuration is created where there was none, but a mods folder is not.
  EXPECT_FALSE(stdfs::exists(profile("b") / "mods"));
  EXPECT_TRUE(logs.has("Toggled CSL mod disabled for profile a"));
  EXPECT_TRUE(logs.has("Wrote CSL config (mojang-only) for profile b"));
  // The failure for "plain" goes to the log while the command still answers ok, so one bad entry
  // does not keep the setting from being saved.
  EXPECT_TRUE(
      logs.has("Failed to write CSL config for plain: Failed to create CustomSkinLoader config "
               "directory: "));
  EXPECT_TRUE(logs.has("Skins disabled for all profiles"));

  // Turning skins back on must undo the rename and rewrite both configurations, also the one in
  // "b" that the first call created.
  ASSERT_TRUE(set_skins_enabled(true).ok());
  EXPECT_TRUE(settings::load_settings().skins_enabled);
  EXPECT_EQ(files_in(profile("a") / "mods"),
            std::set<std::string>{"CustomSkinLoader_Fabric-14.24.jar"});
  EXPECT_EQ(read_file(config("a")), kFullConfig);
  EXPECT_EQ(read_file(config("b")), kFullConfig);
}

TEST_F(SkinLoader, WithoutProfilesTheSettingIsStillSaved) {
  ASSERT_TRUE(set_skins_enabled(false).ok());
  EXPECT_FALSE(settings::load_settings().skins_enabled);
  // Nothing to clear is a count of zero, not an error. The next check shows that neither call
  // created the profiles folder.
  EXPECT_EQ(*clear_skin_loader_cache(), 0u);
  EXPECT_FALSE(stdfs::exists(env_.game_dir() / "profiles"));
}

TEST_F(SkinLoader, ClearingCachesCountsOnlyProfilesWithTheModsFolder) {
  // Clearing takes no mode as argument: the configuration it writes afterwards follows the saved
  // setting, which is why "a" ends with the GameProfile entry first.
  set_saved_skins(false);
  write_file(profile("a") / "CustomSkinLoader" / "caches" / "skin.png", "png");
  // Not valid JSON, so first_source() could not read it; that it answers later proves the file was
  // rewritten.
  write_file(config("a"), "left by the mod");
  stdfs::create_directories(profile("b"));
  write_file(env_.game_dir() / "profiles" / "plain", "x");
  // "a" is counted. "b" has no CustomSkinLoader folder and "plain" is a file, so neither adds to
  // the number.
  EXPECT_EQ(*clear_skin_loader_cache(), 1u);
  EXPECT_EQ(files_in(profile("a") / "CustomSkinLoader"),
            std::set<std::string>{"CustomSkinLoader.json"});
  EXPECT_EQ(first_source("a"), "GameProfile");
  // Unlike setting skins, clearing does not create the folder in a profile that lacks it.
  EXPECT_FALSE(stdfs::exists(profile("b") / "CustomSkinLoader"));
}

TEST_F(SkinLoader, StartupRefreshRunsBesideTheFirstCommands) {
  set_saved_skins(false);
  stdfs::create_directories(profile("a"));
  stdfs::create_directories(profile("b"));
  write_file(env_.game_dir() / "profiles" / "plain", "x");
  lib::Registry registry;
  bind(registry);
  test::LogCapture logs;
  {
    // Held as a command would hold it: the refresh starts and waits, the caller does not.
    auto busy = hold_skin_loader_files();
    // This thread holds the skin-loader files at this point, so a refresh that ran or waited here
    // would never return.
    start_startup_csl_refresh();
    // Another command is answered while the refresh is still waiting for its turn.
    const auto answer = test::call(registry, "get_presets");
    EXPECT_TRUE(answer.ok);
    // As long as the hold lasts, the refresh must not have written anything. Leaving the block
    // releases it.
    EXPECT_FALSE(stdfs::exists(config("a")));
  }
  // The refresh runs on its own, so the test polls the log. This line stands for the end of the
  // work; the configurations are read after it.
  ASSERT_TRUE(testing::eventually(
      [&] { return logs.has("[startup] Refreshed CSL config for all profiles"); }));
  EXPECT_TRUE(logs.has("[startup] Refreshed CSL config for all profiles (skins_enabled=false)"));
  EXPECT_TRUE(logs.has("[startup] Failed to refresh CSL config for plain: "));
  EXPECT_EQ(first_source("a"), "GameProfile");
  EXPECT_EQ(first_source("b"), "GameProfile");
  // The start-up job renames nothing.
  EXPECT_FALSE(stdfs::exists(profile("a") / "mods"));
}

// A link where a folder of a profile should be (the skin-loader folder, the profile folder
// itself, its mods folder): each command leaves what the link points at exactly as it was, says
// why in the log, and still does its work in the other profiles.
TEST_F(SkinLoader, LinksInAProfileAreNeverPassedThrough) {
  // One case is a link at one place, one command, and the tree the link leads to.
  struct Case {
    const char* link;  // below the profile folder; "" for the profile folder itself
    const char* command;
    std::map<std::string, std::string> outside;
    const char* logged;  // a line of the refusal, "" when the command passes it over in silence
  };
  // Content that each command would change if it followed the link: caches to delete and a
  // configuration to overwrite. The second map holds the same one level higher, with a JAR to
  // rename.
  const std::map<std::string, std::string> csl_files = {
      {"caches/skin.png", "png"}, {"ProfileCache/steve.json", "{}"}, {"CustomSkinLoader.json", "theirs"}};
  const std::map<std::string, std::string> profile_files = {{"CustomSkinLoader/caches/skin.png", "png"},
                                                            {"CustomSkinLoader/ProfileCache/steve.json", "{}"},
                                                            {"CustomSkinLoader/CustomSkinLoader.json", "theirs"},
                                                            {"mods/CustomSkinLoader.jar", "jar"}};
  const std::string eloop = "Too many levels of symbolic links (os error 40)";
  // The three operations are tried against a linked skin-loader folder and a linked profile
  // folder. The linked mods folder is tried with set_skins_enabled, the command that toggles the
  // JAR.
  const Case cases[] = {
      {"CustomSkinLoader", "set_skins_enabled", csl_files, "Failed to create CustomSkinLoader config directory: "},
      {"CustomSkinLoader", "clear_skin_loader_cache", csl_files, ""},
      {"CustomSkinLoader", "startup", csl_files, "[startup] Failed to refresh CSL config for "},
      {"", "set_skins_enabled", profile_files, "Failed to create CustomSkinLoader config directory: "},
      {"", "clear_skin_loader_cache", profile_files, ""},
      {"", "startup", profile_files, "[startup] Failed to refresh CSL config for "},
      {"mods", "set_skins_enabled", {{"CustomSkinLoader-Fabric.jar", "jar"}}, "Failed to read mods directory: "},
  };
  set_saved_skins(true);
  lib::Registry registry;
  bind(registry);
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "linked" + std::to_string(n++);
    const std::string what = std::string(c.command) + " with " + (*c.link ? c.link : "the profile folder") + " linked";
    testing::TempDir outside;
    test::plant_files(outside.path(), c.outside);
    stdfs::create_directories(profile(id));
    if (*c.link) {
      test::plant_folder_link(outside.path(), profile(id) / c.link);
    } else {
      // The link needs the profile's own name, so the folder just created is removed first; this
      // works because it is still empty.
      stdfs::remove(profile(id));
      test::plant_folder_link(outside.path(), profile(id));
    }
    const auto before = test::tree_picture(outside.path());
    // The healthy profile is prepared anew for each case. Its configuration is removed so that
    // finding one afterwards proves this case's command wrote it.
    write_file(profile("own") / "CustomSkinLoader" / "caches" / "skin.png", "png");
    stdfs::remove(config("own"));

    // A fresh capture for each case, so a refusal logged earlier cannot satisfy the check.
    test::LogCapture logs;
    // The start-up job is not a registered command. It is called directly here and has finished
    // when the call returns, so no polling is needed.
    if (std::string_view(c.command) == "startup") {
      startup_csl_refresh();
    } else {
      const auto answer = test::call(registry, c.command, std::string(c.command) == "set_skins_enabled" ? R"({"enabled":false})" : "{}");
      ASSERT_TRUE(answer.ok) << what << ": " << answer.json;
    }
    EXPECT_EQ(test::tree_picture(outside.path()), before) << what;
    if (*c.logged) {
      // The refusal and the system's reason have to stand in the same line; a line with the prefix
      // but another error does not count.
      const auto lines = logs.matching(c.logged);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(eloop) != std::string::npos; }))
          << what;
    }
    // The profile of its own was done all the same (the start-up job clears no caches).
    EXPECT_TRUE(stdfs::exists(config("own"))) << what;
    if (std::string_view(c.command) != "startup")
      EXPECT_FALSE(stdfs::exists(profile("own") / "CustomSkinLoader" / "caches")) << what;
    // The link has to go before the next case, whose command walks the profiles again, and before
    // `outside` is deleted at the end of this pass.
    stdfs::remove_all(profile(id));  // removes links as links
  }
}

}  // namespace
}  // namespace corvalith::commands::mods
