/*
 * Calls the mod commands by name through a registry filled by bind, with JSON text going in and
 * coming out. Each answer is a pair: whether the command succeeded, and its result or error as
 * JSON, which is why expected error messages carry their own quotes. The tests pin command names,
 * argument keys and answer shapes. Calls within a test share one environment, so later answers can
 * depend on what earlier calls left on disk.
 */
#include <gtest/gtest.h>

#include "commands/mods/mods.h"
#include "modrinth_world.h"
#include "support/dispatch.h"

namespace corvalith::commands::mods {
namespace {

using test::loaders::LoaderEnv;

using test::outcome;

TEST(ModsCommands, FabricUpdateQueriesAnswerThroughTheDispatcher) {
  LoaderEnv env;
  lib::Registry r;
  bind(r);
  using P = std::pair<bool, std::string>;
  // An unknown profile is an error for both commands, not an empty status.
  EXPECT_EQ(outcome(r, "get_fabric_status", R"({"profileId":"none"})"), P(false, R"("Profile none not found")"));
  EXPECT_EQ(outcome(r, "update_fabric_components", R"({"profileId":"none"})"), P(false, R"("Profile none not found")"));
}

TEST(ModsCommands, CatalogueAndProfileModCommandsAnswerThroughTheDispatcher) {
  test::mods::ModrinthWorld world;
  lib::Registry r;
  bind(r);
  using P = std::pair<bool, std::string>;
  world.server().route("/modrinth/v2/search", test::Reply::json(test::loaders::fixture_text("modrinth/modrinth-search.json")));
  auto search = outcome(r, "search_modrinth_mods", R"({"query":"chunky","minecraftVersion":"1.21.11","limit":2})");
  ASSERT_TRUE(search.first) << search.second;
  // The first 28 characters end just inside the second key, which pins project_id as the first key
  // without fixing the rest of the catalogue data.
  EXPECT_EQ(search.second.substr(0, 28), R"([{"project_id":"fALzjamp","s)");

  EXPECT_EQ(outcome(r, "get_profile_custom_mods", R"({"profileId":"p1"})"), P(true, "[]"));
  // Unlike the listings, which answer an empty array when there is nothing, removing an unrecorded
  // mod is an error.
  EXPECT_EQ(outcome(r, "remove_custom_mod", R"({"profileId":"p1","slug":"x"})"), P(false, R"("Mod x not found in profile")"));
  EXPECT_EQ(outcome(r, "get_installed_mods", "{}"), P(true, "[]"));
  // A profile id of ".." gets an empty list here, not an error.
  EXPECT_EQ(outcome(r, "get_profile_mod_files", R"({"profileId":".."})"), P(true, "[]"));
  EXPECT_EQ(outcome(r, "clear_mods", "{}"), P(true, "null"));
  EXPECT_EQ(outcome(r, "clear_profile_mods", R"({"profileId":"p1"})"), P(true, "null"));
  // With no mods to set aside the command succeeds with null; once own.jar is there, the same call
  // answers with the folder the files were moved to.
  EXPECT_EQ(outcome(r, "set_aside_profile_mods", R"({"profileId":"p1"})"), P(true, "null"));
  test::loaders::write_file(world.mods_dir("p1") / "own.jar", "x");
  auto aside = outcome(r, "set_aside_profile_mods", R"({"profileId":"p1"})");
  EXPECT_TRUE(aside.first);
  // Only the start of the folder's name is compared, since its ending differs from run to run.
  EXPECT_NE(aside.second.find("/profiles/p1/mods-replaced-"), std::string::npos) << aside.second;
  EXPECT_EQ(outcome(r, "install_manual_mod", R"({"profileId":"p1","sourcePath":"/nonexistent/a.jar"})"),
            P(false, R"("Source file does not exist")"));
  // One empty version list drives the next three commands, and each reports it in its own way: a
  // plain false, a failed call, and a successful call whose result holds success false and the
  // error text.
  world.server().route("/modrinth/v2/project/m/version", test::Reply::json("[]"));
  EXPECT_EQ(outcome(r, "check_mod_version_support", R"({"slug":"m","minecraftVersion":"1.21.1"})"), P(true, "false"));
  EXPECT_EQ(outcome(r, "get_mod_dependencies", R"({"slug":"m","minecraftVersion":"1.21.1","profileId":"p1"})"),
            P(false, R"("No compatible version found for m")"));
  EXPECT_EQ(outcome(r, "install_custom_mod",
                 R"({"profileId":"p1","slug":"m","minecraftVersion":"1.21.1","installDependencies":false})"),
            P(true, R"({"success":false,"mod_info":null,"dependencies_installed":[],"error":"No compatible version found for m"})"));
  auto compat = outcome(r, "get_mod_compatibility", "{}");
  EXPECT_EQ(compat, P(false, R"("Failed to fetch mod data from Modrinth. Please check your internet connection.")"));
}

TEST(ModsCommands, PresetHudAndSkinLoaderCommandsAnswerThroughTheDispatcher) {
  LoaderEnv env;
  // The address is on this machine, so a request built from it does not leave it.
  testing::ScopedEnv files("CORVALITH_FILES_URL", std::string("https://127.0.0.1:9/corvalith-hud"));
  lib::Registry r;
  bind(r);
  using P = std::pair<bool, std::string>;
  auto presets = outcome(r, "get_presets", "{}");
  ASSERT_TRUE(presets.first);
  const auto list = nlohmann::json::parse(presets.second);
  // The order of the list is part of the check: the first and last of the five presets are
  // recommended, the three between them are not.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["id"], "performance");
  EXPECT_EQ(list[0]["recommended"], true);
  EXPECT_EQ(list[4]["id"], "neo-performance");
  EXPECT_EQ(list[4]["recommended"], true);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(list[i]["recommended"], false);
  EXPECT_NE(presets.second.find("\"icon\":\"\xF0\x9F\xAA\xB6\""), std::string::npos);  // the feather, as UTF-8 bytes
  EXPECT_EQ(presets.second.substr(0, 29), R"([{"id":"performance","name":")");
  // Asking twice must give identical text, so the order of presets and keys has to be stable.
  EXPECT_EQ(outcome(r, "get_presets", "{}"), presets);

  EXPECT_EQ(outcome(r, "get_supported_hud_versions", "{}"), P(true, R"(["1.21.1","1.21.4","1.21.11","26.1","1.8.9-forge"])"));
  EXPECT_EQ(outcome(r, "install_mod_preset",
                 R"({"profileId":"p1","presetId":"none","minecraftVersion":"1.21.1","modLoader":"fabric"})"),
            P(false, R"("Preset none not found")"));
  // A null modLoader is accepted as an argument and appears in the message as None.
  EXPECT_EQ(outcome(r, "install_hud_mod", R"({"profileId":"p1","minecraftVersion":"1.20.1","modLoader":null})"),
            P(false, R"x("No HUD mod available for 1.20.1 (loader: None)")x"));
  auto sync = outcome(r, "sync_hud_mods", "{}");
  ASSERT_TRUE(sync.first) << sync.second;
  // No profile was set up in this environment, so the sync succeeds with nothing updated.
  EXPECT_NE(sync.second.find(R"("total_profiles_updated":0)"), std::string::npos);
  // Keep this before the cache check: the count of 1 there depends on the folders that the earlier
  // calls left behind.
  EXPECT_EQ(outcome(r, "set_skins_enabled", R"({"enabled":false})"), P(true, "null"));
  // The failed preset call made p1's folder, and the skins switch its skin-loader folder.
  EXPECT_EQ(outcome(r, "clear_skin_loader_cache", "{}"), P(true, "1"));
}

}  // namespace
}  // namespace corvalith::commands::mods
