/*
 * Runs install_mod_preset against local fixture servers and checks its answer, the files left in
 * the profile's mods folder, the progress events, the log and the request counts. The
 * PresetInstall fixture rewrites stored version lists so that their files point at generated JARs
 * with matching digests; a test then installs and compares the outcome with jars_ and lists_. The
 * PresetRounds tests build small mods by hand instead, which lets them shape the dependencies.
 * Caching and early refusals show up as request counts, so routes are set before the install and
 * counts are noted before a second run.
 */
#include "commands/mods/preset_install.h"

#include <gtest/gtest.h>

#include <map>

#include "commands/mods/modrinth_cache.h"
#include "commands/mods/mods.h"
#include "commands/mods/presets.h"
#include "commands/settings/settings.h"
#include "hud_world.h"
#include "lib/dispatcher.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "support/planted_links.h"

namespace corvalith::commands::mods {
namespace {

using test::loaders::fixture_text;
using test::mods::HudServer;
using test::mods::Jar;
using test::mods::json;
using test::mods::make_jar;
using test::mods::ModrinthWorld;
using test::mods::progress_of;
using test::loaders::read_file;
using test::mods::required_dep;
using test::mods::version_doc;
using test::loaders::write_file;
namespace stdfs = std::filesystem;
using test::loaders::files_in;
using Events = std::vector<std::tuple<std::string, uint32_t, std::string>>;
using Strings = std::vector<std::string>;

// Keeps the order of r.skipped, so one comparison checks both which mods were left out and when
// they were met; the reasons are compared separately.
Strings skipped_names(const PresetInstallResult& r) {
  Strings out;
  for (const auto& s : r.skipped) out.push_back(s.name);
  return out;
}

// Modrinth's answers for the performance preset's mods on Fabric 1.21.1 (tests/fixtures/
// modrinth/preset-1.21.1, in the published shape), their JARs made here and served over https
// with their real digests; the real Cloth Config project for krypton's required dependency;
// and the HUD build for 1.21.1 on the maker's file server.
class PresetInstall : public ::testing::Test {
 protected:
  // Everything is served before a test body runs, so a test that wants a failure replaces a single
  // route afterwards and leaves the rest working.
  PresetInstall() {
    uint32_t seed = 1;
    for (const char* slug : {"fabric-api", "sodium", "lithium", "ferrite-core", "krypton",
                             "lazydfu", "customskinloader", "cloth-config"}) {
      // The parsed list is edited in place below: version numbers, types and dependencies stay as
      // the fixture has them, while the download details are made to fit the generated JARs.
      json list =
          json::parse(fixture_text(std::string("modrinth/preset-1.21.1/") + slug + ".json"));
      for (auto& version : list)
        for (auto& file : version["files"]) {
          // The seed rises with the files, so they differ in both size and content: the first is
          // asked for with 21,000 bytes, the second with 22,000. A file stored under the wrong
          // mod's name would therefore fail the byte comparison.
          Jar jar = make_jar(file["filename"], 20'000 + 1000 * seed, seed);
          ++seed;
          // The file object built here is used for its address and digests. The fixture's own
          // entry keeps its other keys, such as the file name and the primary mark.
          const json served = world_.serve_jar_tls(jar);
          file["url"] = served["url"];
          file["hashes"] = served["hashes"];
          // Address, digests and size have to describe the same bytes; a digest left over from the
          // fixture would make the generated JAR count as corrupted.
          file["size"] = jar.bytes.size();
          jars_[jar.name] = jar;
        }
      // Stored after the edit, so a test can take this copy, change one entry and serve it again.
      lists_[slug] = list;
      world_.serve_versions(slug, list);
    }
    // Of the projects in this document just cloth-config gets a route, under its id and its slug.
    // The preset's own mods are served as version lists without a project document.
    for (const auto& p : json::parse(fixture_text("modrinth/modrinth-projects.json")))
      if (p["slug"] == "cloth-config") world_.serve_project(p);
    hud_ = std::make_unique<HudServer>();
    hud_jar_ = hud_->publish("1.21.1");
  }
  stdfs::path mods() const { return world_.mods_dir("p1"); }
  Result<PresetInstallResult> install(const std::string& preset = "performance") {
    return install_mod_preset("p1", preset, "1.21.1", "fabric");
  }
  // Sums over the slugs in lists_, cloth-config included. The counts run from the start of the
  // test, so a second install is judged by comparing the sum before and after.
  size_t version_requests() {
    size_t n = 0;
    for (const auto& [slug, list] : lists_) n += world_.version_requests(slug);
    return n;
  }

  // Declared first, so it is built before the other members and destroyed after them: the cache is
  // reset before the constructor body serves its first list.
  ModrinthWorld world_;
  std::map<std::string, Jar> jars_;  // by file name
  // By slug, with the addresses, digests and sizes of the generated JARs already filled in.
  std::map<std::string, json> lists_;
  std::unique_ptr<HudServer> hud_;
  // The bytes of the published HUD JAR, compared with the installed file. They are kept apart from
  // jars_ because the HUD does not come from a Modrinth list.
  std::string hud_jar_;
};

// Covers the full path of a preset: its own mods, a dependency found on the way, the HUD, the
// skin-loader step, and then a repeat that has to find everything in place.
TEST_F(PresetInstall, PerformancePackIntoAFabricProfile) {
  test::LogCapture logs;
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  // The order is part of the check: the preset's mods come first, then the dependency found
  // through them, then the HUD. The missing lazydfu is reported as skipped and does not make the
  // call fail.
  const Strings installed = {"fabric-api", "sodium",           "lithium",      "ferrite-core",
                             "krypton",    "customskinloader", "cloth-config", "corvalith-hud"};
  EXPECT_EQ(r->installed, installed);
  ASSERT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(r->skipped[0].name, "lazydfu");
  EXPECT_EQ(r->skipped[0].reason, "Not available for Minecraft 1.21.1");

  // Every mod's chosen file (the release, not Sodium's newer beta), its dependency, the HUD.
  const std::set<std::string> expected = {"fabric-api-0.116.7+1.21.1.jar",
                                          "sodium-fabric-0.6.13+mc1.21.1.jar",
                                          "lithium-fabric-0.15.0+mc1.21.1.jar",
                                          "ferritecore-7.0.2-fabric.jar",
                                          "krypton-0.2.8.jar",
                                          "CustomSkinLoader_Fabric-14.24.jar",
                                          "cloth-config-15.0.140-fabric.jar",
                                          "corvalith-hud-1.21.1-latest.jar"};
  // The whole set is compared, so a surplus file fails the test just as a missing one does.
  EXPECT_EQ(files_in(mods()), expected);
  // The HUD JAR is in the expected set but not in jars_. Without the count() check, jars_[name]
  // would insert an empty entry and compare against that.
  for (const auto& name : expected)
    if (jars_.count(name)) EXPECT_EQ(read_file(mods() / name), jars_[name].bytes) << name;
  EXPECT_EQ(read_file(mods() / "corvalith-hud-1.21.1-latest.jar"), hud_jar_);
  EXPECT_TRUE(logs.has("Adding dependency: cloth-config (from 9s6osm5g)"));
  EXPECT_TRUE(logs.has("Installed sodium (mc1.21.1-0.6.13-fabric)"));

  // The skin-loader configuration for skins on, its JAR left enabled.
  const auto config = json::parse(
      read_file(world_.profile_dir("p1") / "CustomSkinLoader" / "CustomSkinLoader.json"));
  EXPECT_EQ(config["loadlist"][0]["name"], "Corvalith");

  // The closing events show how the two totals arise: 7 is six preset mods plus cloth-config, and
  // the HUD installed at 96 makes it 8 at the end.
  const Events events = progress_of(world_.env());
  const Events end(events.end() - 4, events.end());
  EXPECT_EQ(end, (Events{{"Installed 7 mods", 95, "complete"},
                         {"Installing Corvalith HUD...", 96, "corvalith-hud"},
                         {"Configuring CustomSkinLoader...", 98, "customskinloader-config"},
                         {"Installed 8 mods", 100, "complete"}}));
  // A mod's percentage is its index times 100 over the number of preset mods, rounded down. With
  // seven mods, fabric-api gets 0 * 100 / 7 = 0 and sodium 1 * 100 / 7 = 14.
  const Events start(events.begin(), events.begin() + 4);
  EXPECT_EQ(start, (Events{{"fabric-api...", 0, "fabric-api"},
                           {"Installing fabric-api...", 0, "fabric-api"},
                           {"sodium...", 14, "sodium"},
                           {"Installing sodium...", 14, "sodium"}}));
  // Searched for in the whole list, because the test does not fix the place of a dependency's
  // event among the others.
  EXPECT_NE(std::find(events.begin(), events.end(),
                      Events::value_type{"Dependency: cloth-config...", 0, "cloth-config"}),
            events.end());

  // Run again on the complete profile: nothing is downloaded and no version list is asked for.
  world_.env().clear_events();
  // Both counters already hold the first run's requests, so they are noted here and must not have
  // moved after the repeat.
  const size_t jar_requests = world_.tls_requests();
  const size_t lists = version_requests();
  auto again = install();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->installed, installed);
  EXPECT_EQ(world_.tls_requests(), jar_requests);
  EXPECT_EQ(version_requests(), lists);
  // The single request is the one of the first run; the repeat kept the HUD JAR already in the
  // folder.
  EXPECT_EQ(hud_->jar_requests("1.21.1"), 1u);
  EXPECT_EQ(files_in(mods()), expected);
  // The log capture spans both runs. Exactly one match means that the first run downloaded Sodium
  // and the second one recognised it.
  EXPECT_EQ(logs.matching("sodium already installed").size(), 1u);
  EXPECT_EQ(std::get<1>(progress_of(world_.env()).back()), 100u);
}

// The installer gets no skins argument, so the choice has to be in the settings file before
// install() is called.
TEST_F(PresetInstall, WithSkinsOffTheSkinLoaderIsConfiguredAndItsJarDisabled) {
  auto s = settings::load_settings();
  s.skins_enabled = false;
  ASSERT_TRUE(settings::write_settings_file(s).ok());
  ASSERT_TRUE(install("lite").ok());
  // Both names are checked, since a copy left under the enabled name would still be loaded as a
  // mod.
  EXPECT_TRUE(stdfs::exists(mods() / "CustomSkinLoader_Fabric-14.24.jar.disabled"));
  EXPECT_FALSE(stdfs::exists(mods() / "CustomSkinLoader_Fabric-14.24.jar"));
  const auto config = json::parse(
      read_file(world_.profile_dir("p1") / "CustomSkinLoader" / "CustomSkinLoader.json"));
  EXPECT_EQ(config["loadlist"][0]["name"], "GameProfile");

  // The disabled copy passes its digest: installed, not fetched again, still disabled.
  test::LogCapture logs;
  // The repeat has its own log capture, and the download count is noted after the first run, so
  // what follows speaks of the second call alone.
  const size_t jar_requests = world_.tls_requests();
  auto again = install("lite");
  ASSERT_TRUE(again.ok());
  // A disabled skin loader is still listed as installed: the answer tells what is present in the
  // profile, not what is switched on.
  EXPECT_EQ(again->installed, (Strings{"fabric-api", "sodium", "lithium", "ferrite-core",
                                       "customskinloader", "corvalith-hud"}));
  EXPECT_TRUE(logs.has("customskinloader already installed (disabled)"));
  EXPECT_EQ(world_.tls_requests(), jar_requests);
  EXPECT_FALSE(stdfs::exists(mods() / "CustomSkinLoader_Fabric-14.24.jar"));
}

// Three states of a file are prepared side by side: same size but altered, intact, and truncated
// under the disabled name. The first and the last must lead to a download, the middle one must
// not.
TEST_F(PresetInstall, AFileInPlaceCountsOnlyWhenItPassesItsDigest) {
  // References into a std::map stay valid while other entries are looked up or added, so these
  // three can be held together.
  const Jar& lithium = jars_["lithium-fabric-0.15.0+mc1.21.1.jar"];
  const Jar& ferrite = jars_["ferritecore-7.0.2-fabric.jar"];
  const Jar& sodium = jars_["sodium-fabric-0.6.13+mc1.21.1.jar"];
  std::string altered = lithium.bytes;
  // A comparison of sizes would accept this file; the digest is what tells it from the real one.
  altered[altered.size() / 2] ^= 1;  // as large as the real file, one bit off
  write_file(mods() / lithium.name, altered);
  write_file(mods() / ferrite.name, ferrite.bytes);
  // 5,000 bytes of a JAR made with more than 20,000. It shows that a disabled copy has to pass the
  // same check as an enabled one.
  write_file(mods() / (sodium.name + ".disabled"),
             sodium.bytes.substr(0, 5000));  // cut short: does not count
  test::LogCapture logs;

  auto r = install("lite");
  ASSERT_TRUE(r.ok()) << r.error();
  // The altered file was replaced by the served bytes, and the two log lines below show that this
  // went through the repair path and not a plain first install.
  EXPECT_EQ(read_file(mods() / lithium.name), lithium.bytes);
  EXPECT_TRUE(logs.has("lithium: exists but appears corrupted, removing and re-downloading"));
  EXPECT_TRUE(logs.has("Re-downloaded lithium successfully"));
  EXPECT_TRUE(logs.has("ferrite-core already installed"));
  // Sodium is placed complete under its enabled name, as if the truncated disabled copy had not
  // been there.
  EXPECT_EQ(read_file(mods() / sodium.name), sodium.bytes);
}

TEST_F(PresetInstall, AFailureKeepsWhatWasPlacedAndSaysSo) {
  write_file(mods() / "fabric-api-0.116.7+1.21.1.jar",
             jars_["fabric-api-0.116.7+1.21.1.jar"].bytes);  // in place already
  // A copy, so lists_ keeps the working address. Serving it again replaces the route that the
  // constructor set for Lithium.
  json lithium = lists_["lithium"];
  // The suffix leads to a path without a route, hence the 404. The edit has to hit the file the
  // installer picks, which here is the first file of the first version.
  lithium[0]["files"][0]["url"] = lithium[0]["files"][0]["url"].get<std::string>() + ".gone";
  world_.serve_versions("lithium", lithium);

  auto r = install("lite");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 looks for a match at the very start, so 0 means that the message begins
  // with this text. The end of it is compared separately below.
  EXPECT_EQ(r.error().rfind("Failed to download mod 'lithium': Download failed: HTTP "
                            "error: 404 Not Found. "
                            "Please check your internet connection and try again.",
                            0),
            0u)
      << r.error();
  // The round's other files were under way together with Lithium's: each one placed is named.
  const std::string tail =
      " Mods placed before the failure stay in the profile: sodium, ferrite-core, customskinloader.";
  // fabric-api is missing from the list although it is in the folder: it was there before, and the
  // sentence names what this call placed.
  EXPECT_EQ(r.error().substr(r.error().size() - tail.size()), tail);
  // Neither Lithium nor a HUD JAR is present: the failure ended the call before the HUD step.
  EXPECT_EQ(files_in(mods()), (std::set<std::string>{"fabric-api-0.116.7+1.21.1.jar",
                                                     "sodium-fabric-0.6.13+mc1.21.1.jar",
                                                     "ferritecore-7.0.2-fabric.jar",
                                                     "CustomSkinLoader_Fabric-14.24.jar"}));
  EXPECT_EQ(progress_of(world_.env()).back(),
            (Events::value_type{"Failed to download lithium", 0, "lithium"}));
  // The versions fetched so far were stored.
  for_tests::reset_modrinth_cache_global();
  // The reset has just dropped the process-wide cache, so this entry has to come from what the
  // failed call stored.
  EXPECT_TRUE(get_cached_versions(modrinth_cache_get_global(), "sodium", "1.21.1", "fabric"));
}

TEST_F(PresetInstall, AVersionListThatCannotBeFetchedEndsTheCall) {
  // Replaces the good list from the constructor. The other lists stay reachable, so the failure
  // belongs to ferrite-core alone.
  world_.server().route(ModrinthWorld::api("/project/ferrite-core/version"),
                        test::Reply::status_only(503));
  auto r = install("lite");
  ASSERT_FALSE(r.ok());
  // The mods named are those ahead of ferrite-core in the preset. customskinloader, which comes
  // after it, is not among them, unlike in the failed download above.
  EXPECT_EQ(r.error(),
            "Failed to fetch mod 'ferrite-core' from Modrinth: Fetch versions for ferrite-core: "
            "HTTP 503 Service "
            "Unavailable. Please check your internet connection and try again. Mods placed before "
            "the failure stay in "
            "the profile: fabric-api, sodium, lithium.");
  // One first attempt plus the retries: 1 + 3 = 4.
  EXPECT_EQ(world_.version_requests("ferrite-core"), 4u);  // three retries
  EXPECT_EQ(progress_of(world_.env()).back(),
            (Events::value_type{"Failed to fetch ferrite-core", 0, "ferrite-core"}));
}

TEST_F(PresetInstall, RefusedBeforeAnythingIsAsked) {
  // Preset ids are compared with their case: "performance" exists, "Performance" does not.
  EXPECT_EQ(install("Performance").error(), "Preset Performance not found");
  // A profile id becomes a folder name under profiles, and ".." would lead out of it. The
  // beginning of the message is compared and the explanation after it left open.
  EXPECT_EQ(install_mod_preset("..", "performance", "1.21.1", "fabric")
                .error()
                .rfind(R"(Invalid profile id "..": )", 0),
            0u);
  EXPECT_EQ(version_requests(), 0u);
  EXPECT_TRUE(progress_of(world_.env()).empty());
}

// A profile's `mods` replaced by a link: the preset leaves what it points at as it was (no JAR
// written, replaced or removed there) and answers why, before anything is asked.
TEST_F(PresetInstall, ALinkedModsFolderIsLeftAlone) {
  // This test goes through the command registry, so the error is checked in the form in which a
  // caller of the command receives it.
  lib::Registry registry;
  bind(registry);
  testing::TempDir outside;
  // The planted files bear the names the installer itself would use, so writing through the link
  // would overwrite them and show in the comparison.
  test::plant_files(outside.path(), {{"sodium-fabric-0.6.13+mc1.21.1.jar", "theirs"},
                                     {"corvalith-hud-1.21.1-latest.jar", "their hud"}});
  test::plant_folder_link(outside.path(), mods());
  const auto before = test::tree_picture(outside.path());
  // The message carries the system's text for ELOOP, which is error 40 on Linux: the folder is
  // refused because it is a link, not because it is missing.
  EXPECT_EQ(test::outcome(registry, "install_mod_preset",
                          R"({"profileId":"p1","presetId":"performance","minecraftVersion":"1.21.1","modLoader":"fabric"})"),
            std::make_pair(false, std::string(R"x("Failed to create profile mods directory: Too many levels of symbolic links (os error 40)")x")));
  EXPECT_EQ(test::tree_picture(outside.path()), before);
  EXPECT_EQ(version_requests(), 0u);
  EXPECT_EQ(world_.tls_requests(), 0u);
}

// Hand-made mods for the rounds: a chain of required dependencies six levels deep, a
// dependency two mods need, one already installed in the same round, one whose project is gone,
// a version without files and two mods that share one file.
TEST(PresetRounds, DependenciesRoundByRoundWithEveryMissingOneReported) {
  ModrinthWorld world;
  world.add_mod("P7dR8mSH", "fabric-api");
  // One dependency is a preset mod of the same round, which must not be fetched twice. The other,
  // id-dep1, is shared with Lithium.
  world.add_mod("AANobbMI", "sodium",
                json::array({required_dep("P7dR8mSH"), required_dep("id-dep1")}));
  // The JAR is kept because krypton's version points at the same file. id-ghost gets no route, so
  // its look-up ends in "not found".
  const Jar lithium = world.add_mod(
      "gvQqBUqZ", "lithium", json::array({required_dep("id-dep1"), required_dep("id-ghost")}));
  world.add_mod("uXXizFIs", "ferrite-core");
  world.serve_versions("krypton",
                       json::array({version_doc("v-k", "fQEb0iXm", "0.2.8",
                                                json::array({world.serve_jar(lithium)}))}));
  world.serve_versions("lazydfu",
                       json::array({version_doc("v-l", "hvFnDODi", "0.1.3", json::array())}));
  world.add_mod("idMHQ4n2", "customskinloader");
  // Builds dep1 -> dep2 -> ... -> dep5, with dep5 needing nothing more. dep1 is one level below
  // the preset, so dep4 is the last within four levels and dep5 falls outside.
  for (int level = 1; level <= 5; ++level) {
    const std::string id = "id-dep" + std::to_string(level);
    world.add_mod(id, "dep" + std::to_string(level),
                  level < 5 ? json::array({required_dep("id-dep" + std::to_string(level + 1))})
                            : json::array());
  }
  test::LogCapture logs;

  auto r = install_mod_preset("p1", "performance", "1.20.1", "fabric");
  ASSERT_TRUE(r.ok()) << r.error();
  // krypton counts as installed though its file is Lithium's. Six preset mods and dep1 to dep4
  // make the ten of the closing event.
  EXPECT_EQ(r->installed, (Strings{"fabric-api", "sodium", "lithium", "ferrite-core", "krypton",
                                   "customskinloader", "dep1", "dep2", "dep3", "dep4"}));
  // In the order they were met: lazydfu among the preset's own mods, then the failed look-up, then
  // the end of the chain. id-ghost appears by its id because no project document gave it a slug.
  EXPECT_EQ(skipped_names(*r), (Strings{"lazydfu", "id-ghost", "dep5"}));
  EXPECT_EQ(r->skipped[0].reason, "No files published for Minecraft 1.20.1");
  EXPECT_EQ(r->skipped[1].reason.rfind(
                "Required dependency could not be looked up: Project not found: id-ghost", 0),
            0u);
  EXPECT_EQ(r->skipped[2].reason,
            "Required dependency not installed: nested more than 4 levels below the preset");
  EXPECT_FALSE(stdfs::exists(world.mods_dir("p1") / "dep5-1.0.0.jar"));
  EXPECT_TRUE(logs.has("krypton already handled (same file)"));
  // Sodium and Lithium both require dep1, yet it is added once.
  EXPECT_EQ(logs.matching("Adding dependency: dep1 ").size(), 1u);
  // Fabric API, installed by this call, needed no look-up to be known.
  EXPECT_EQ(world.server().count(ModrinthWorld::api("/project/P7dR8mSH")), 0u);
  // No HUD build for 1.20.1: from 95 to the skin-loader step.
  const Events events = progress_of(world.env());
  // Counted from the end: 95 closes the mods, 98 is the skin-loader step, and the closing event
  // follows. A HUD step would have put its 96 between them.
  EXPECT_EQ(std::get<1>(events[events.size() - 3]), 95u);
  EXPECT_EQ(std::get<1>(events[events.size() - 2]), 98u);
  EXPECT_EQ(std::get<0>(events.back()), "Installed 10 mods");
}

// The version lists of the preset's own mods go out together, and Sodium's file is still
// coming in when its dependency, of the next round, is looked up.
TEST(PresetRounds, ARoundIsAskedForTogetherWhileTheLastOnesFilesComeIn) {
  ModrinthWorld world;
  // Taken by position, so the id is asserted next; a reordered preset list fails there and not
  // somewhere in the middle of the test.
  const auto lite = mod_presets()[3];
  ASSERT_EQ(lite.id, "lite");
  // Sized to the number of mods: a list request is answered once the requests for the others have
  // arrived too. An installer asking for one list at a time would sit out the guard, and met()
  // would be false.
  test::mods::Meeting lists(lite.mod_slugs.size());
  uint32_t seed = 7;
  std::map<std::string, Jar> jars;
  for (const auto& slug : lite.mod_slugs) {
    const std::string id = "id-" + slug;
    jars[slug] = make_jar(slug + "-1.0.0.jar", 4096, seed++);
    world.serve_project(test::mods::project_doc(id, slug));
    // Sodium alone has a dependency, so there is a single look-up in the next round for its
    // download to meet.
    const json deps = slug == "sodium" ? json::array({required_dep("id-dep1")}) : json::array();
    lists.hold(world.server(), ModrinthWorld::api("/project/" + slug + "/version"),
               json::array({version_doc("v-" + slug, id, "1.0.0", json::array({world.serve_jar(jars[slug])}), deps)})
                   .dump());
  }
  world.add_mod("id-dep1", "dep1");
  // Sodium's file is held until the dependency's look-up has come.
  test::mods::Meeting sodium_and_dep(2);
  // Replaces the plain route that serve_jar set in the loop. The next call does the same to the
  // project route from add_mod, so both have to come after those.
  sodium_and_dep.hold(world.server(), "/cdn/sodium-1.0.0.jar", jars["sodium"].bytes, "application/java-archive");
  sodium_and_dep.hold(world.server(), ModrinthWorld::api("/project/id-dep1"),
                      test::mods::project_doc("id-dep1", "dep1").dump());

  auto r = install_mod_preset("p1", "lite", "1.20.1", "fabric");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(lists.met());
  // Holds if the look-up of dep1 was sent while Sodium's JAR was still outstanding. Waiting for a
  // round's downloads before reading its dependencies would miss the meeting.
  EXPECT_TRUE(sodium_and_dep.met());
  Strings installed = lite.mod_slugs;
  installed.push_back("dep1");
  EXPECT_EQ(r->installed, installed);
  for (const auto& [slug, jar] : jars) EXPECT_EQ(read_file(world.mods_dir("p1") / jar.name), jar.bytes) << slug;
  EXPECT_TRUE(stdfs::exists(world.mods_dir("p1") / "dep1-1.0.0.jar"));
}

TEST(PresetRounds, NeoForgeHasNoHudAndNoSkinLoaderStep) {
  ModrinthWorld world;
  const auto presets = mod_presets();
  // A list that is served but empty means "no version", which leads to a skipped mod; a missing
  // route would be a failed request instead.
  for (const auto& slug : presets.back().mod_slugs) world.serve_versions(slug, json::array());
  auto r = install_mod_preset("p1", "neo-performance", "1.21.1", "neoforge");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->installed.empty());
  EXPECT_EQ(r->skipped.size(), 6u);
  const Events events = progress_of(world.env());
  // One event for each of the six mods, as none gets as far as "Installing", plus the two closing
  // ones.
  ASSERT_EQ(events.size(), 8u);
  // The sixth of six mods: 5 * 100 / 6 = 83, rounded down.
  EXPECT_EQ(events[5], (Events::value_type{"modernfix...", 83, "modernfix"}));
  EXPECT_EQ(events[6], (Events::value_type{"Installed 0 mods", 95, "complete"}));
  EXPECT_EQ(events[7], (Events::value_type{"Installed 0 mods", 100, "complete"}));
  // The empty lists were cached: a second run asks Modrinth nothing.
  ASSERT_TRUE(install_mod_preset("p1", "neo-performance", "1.21.1", "neoforge").ok());
  EXPECT_EQ(world.version_requests("modernfix"), 1u);
}

}  // namespace
}  // namespace corvalith::commands::mods
