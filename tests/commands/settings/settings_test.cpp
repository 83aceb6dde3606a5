/*
 * Checks how the settings record is defaulted, read, migrated and saved as settings.json, through
 * the plain functions as well as the commands. Most tests put known bytes in the file, load or
 * save, then look at the bytes left behind, because which calls write matters as much as what they
 * return. A first load writes the defaults, a record without the migration marker is migrated and
 * rewritten, and one that does not read stays as it is until a save replaces it. The last test
 * mixes saves with the skins switch under concurrency.
 */
#include "commands/settings/settings.h"

#include "commands/mods/mods.h"
#include "commands/settings/data_home.h"
#include "support/log_capture.h"

namespace corvalith::commands::settings {
namespace {

namespace stdfs = std::filesystem;

using Answer = test::HomeAnswer;

class SettingsTest : public test::DataHome {
 protected:
  stdfs::path file() const { return launcher_dir() / "settings.json"; }
  // Goes through the command, so it has the side effects of a load: it may create settings.json or
  // rewrite it.
  Json loaded() { return call("get_settings").value(); }
};

// The five keys without which a record does not read.
constexpr std::string_view kRequiredOnly =
    R"({"javaPath":"/opt/java/bin/java","defaultMemory":4096,"closeOnLaunch":true,)"
    R"("gameDirectory":"/games","showSnapshots":false})";

TEST_F(SettingsTest, FileBytesKeepFieldOrderTwoSpacesAndNoFinalLineBreak) {
  Settings s = default_settings();
  s.java_path = "C:\\Jåva \"x\"";
  s.default_memory = 3072;
  s.game_directory = "/g";
  s.extra_java_args = "-Xss2m";
  ASSERT_TRUE(write_settings_file(s).ok());
  // Compared as bytes, since comparing parsed values would not notice a changed indent or an added
  // line break at the end.
  EXPECT_EQ(read(file()),
            "{\n"
            "  \"javaPath\": \"C:\\\\Jåva \\\"x\\\"\",\n"
            "  \"defaultMemory\": 3072,\n"
            "  \"closeOnLaunch\": false,\n"
            "  \"gameDirectory\": \"/g\",\n"
            "  \"showSnapshots\": false,\n"
            "  \"javaSetupComplete\": false,\n"
            "  \"useSystemJava\": false,\n"
            "  \"disableCreateNoWindow\": false,\n"
            "  \"discordRichPresence\": true,\n"
            "  \"skinsEnabled\": true,\n"
            "  \"skinsEnabledMigrated\": true,\n"
            "  \"downloadConcurrency\": 6,\n"
            "  \"extraJavaArgs\": \"-Xss2m\",\n"
            "  \"hide3dViewer\": false,\n"
            "  \"autoOpenConsole\": false\n"
            "}");
  EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsTest, FreshSystemWritesAndAnswersTheDefaults) {
  // Has to be in place before the first load, the only one that finds no file and logs that it
  // creates it.
  test::LogCapture logs;
  Json j = loaded();
  EXPECT_EQ(j, settings_to_json(default_settings()));
  EXPECT_EQ(j["gameDirectory"], game_dir().string());
  // A fresh record is already marked as migrated. Otherwise a user who turns skins off would find
  // them switched on again at the next load.
  EXPECT_EQ(j["skinsEnabledMigrated"], true);
  EXPECT_EQ(read(file()), render_settings_file(default_settings()));
  EXPECT_TRUE(logs.has("get_settings called"));
  EXPECT_TRUE(logs.has("No settings file found, creating default"));
  EXPECT_FALSE(logs.has("Migrated skins_enabled"));
  // The result keeps the 15 keys in field order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "javaPath");
  EXPECT_EQ(keys.back(), "autoOpenConsole");
  EXPECT_EQ(keys.size(), 15u);
}

TEST_F(SettingsTest, RequiredKeysOnlyAreReadThenMigratedAndRewrittenWhole) {
  write(file(), kRequiredOnly);
  test::LogCapture logs;
  Settings s = load_settings();
  EXPECT_EQ(s.java_path, "/opt/java/bin/java");
  EXPECT_EQ(s.default_memory, 4096u);
  EXPECT_TRUE(s.skins_enabled);
  EXPECT_TRUE(s.discord_rich_presence);
  EXPECT_EQ(s.download_concurrency, 6u);
  // The input has no marker. Absence must count as false, although default_settings() sets it to
  // true, or this file would skip the migration.
  EXPECT_TRUE(s.skins_enabled_migrated);
  EXPECT_EQ(logs.matching("Migrated skins_enabled to true for existing user").size(), 1u);
  // The migration saves the whole record, so the optional keys missing from the input are now on
  // disk with their defaults.
  EXPECT_EQ(read(file()), render_settings_file(s));
}

TEST_F(SettingsTest, SkinsMigrationRunsOnlyWhileNotMarked) {
  Settings s = default_settings();
  s.skins_enabled = false;
  ASSERT_TRUE(write_settings_file(s).ok());
  // The marker is set here, so the user's "off" is respected; below, the same record with the
  // marker cleared is switched on.
  EXPECT_FALSE(load_settings().skins_enabled);

  s.skins_enabled_migrated = false;
  ASSERT_TRUE(write_settings_file(s).ok());
  EXPECT_TRUE(load_settings().skins_enabled);
  // Parses the raw bytes instead of loading again: a second load could migrate by itself and hide
  // that the first one stored nothing.
  Settings again = *parse_settings(read(file()));
  EXPECT_TRUE(again.skins_enabled);
  EXPECT_TRUE(again.skins_enabled_migrated);
}

TEST_F(SettingsTest, UnreadableFilesAnswerDefaultsAndStayUntouched) {
  const std::string required = std::string(kRequiredOnly);
  // One bad field rejects the whole record; it is not patched with a default for that field. An
  // explicit null differs from an absent key, a repeated key is refused, and 4294967296 is 2^32,
  // one more than 32 bits hold. Cutting the last character of the required text removes its
  // closing brace so that another key can follow.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"gameDirectory missing",
       R"({"javaPath":"auto","defaultMemory":1,"closeOnLaunch":false,"showSnapshots":false})"},
      {"memory as text", std::string(R"({"javaPath":"auto","defaultMemory":"3072","closeOnLaunch":false,"gameDirectory":"/g","showSnapshots":false})")},
      {"memory with a fraction", R"({"javaPath":"auto","defaultMemory":3072.5,"closeOnLaunch":false,"gameDirectory":"/g","showSnapshots":false})"},
      {"memory negative", R"({"javaPath":"auto","defaultMemory":-1,"closeOnLaunch":false,"gameDirectory":"/g","showSnapshots":false})"},
      {"memory past u32", R"({"javaPath":"auto","defaultMemory":4294967296,"closeOnLaunch":false,"gameDirectory":"/g","showSnapshots":false})"},
      {"null boolean", required.substr(0, required.size() - 1) + R"(,"skinsEnabled":null})"},
      {"key twice", required.substr(0, required.size() - 1) + R"(,"javaPath":"x"})"},
      {"not an object", R"("settings")"},
      {"syntax", "{\"javaPath\":"},
      {"not UTF-8", "{\"javaPath\":\"\xff\xfe\",\"defaultMemory\":1,\"closeOnLaunch\":false,\"gameDirectory\":\"/g\",\"showSnapshots\":false}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(file(), c.text);
    // Made anew for each case, so messages from an earlier one cannot count here.
    test::LogCapture logs;
    EXPECT_EQ(loaded(), settings_to_json(default_settings()));
    // The user's text must survive a failed read byte for byte, so that it can still be repaired
    // by hand or kept aside by a later save.
    EXPECT_EQ(read(file()), c.text);
    EXPECT_FALSE(logs.has("Migrated"));
    // A file that does not read must not be taken for a missing one, since that path writes the
    // defaults over it.
    EXPECT_FALSE(logs.has("No settings file"));
  }
}

TEST_F(SettingsTest, UnknownKeysAreReadAndDroppedAtTheNextSave) {
  std::string text(kRequiredOnly);
  // Inserted just before the closing brace. The marker is part of it so that loading does not
  // migrate: the rewrite would drop "theme" before the check that loading alone keeps it.
  text.insert(text.size() - 1, R"(,"theme":"dark","skinsEnabledMigrated":true)");
  write(file(), text);
  Json j = loaded();
  EXPECT_EQ(j["javaPath"], "/opt/java/bin/java");
  EXPECT_FALSE(j.contains("theme"));
  EXPECT_NE(read(file()).find("theme"), std::string::npos);
  ASSERT_TRUE(call("save_settings", Json{{"settings", j}}.dump()).ok);
  EXPECT_EQ(read(file()).find("theme"), std::string::npos);
}

TEST_F(SettingsTest, SaveSettingsStoresTheRecordUnchanged) {
  Json s = settings_to_json(default_settings());
  // Zero, an empty path and a cleared marker are all kept as sent: saving neither clamps nor
  // corrects values, and does not migrate.
  s["downloadConcurrency"] = 0;
  s["javaPath"] = "";
  s["defaultMemory"] = 0;
  s["skinsEnabledMigrated"] = false;
  s["skinsEnabled"] = false;
  test::LogCapture logs;
  // The extra "debug" argument is ignored, not refused.
  Answer a = call("save_settings", Json{{"settings", s}, {"debug", 1}}.dump());
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(logs.has("Saving settings: memory=0, java=, closeOnLaunch=false"));
  Settings stored = *parse_settings(read(file()));
  EXPECT_EQ(stored.download_concurrency, 0u);
  EXPECT_FALSE(stored.skins_enabled_migrated);
  // The stored false marker makes the next load migrate.
  EXPECT_EQ(loaded()["skinsEnabled"], true);
}

TEST_F(SettingsTest, SaveSettingsRefusesABadRecordWithTheReadersMessage) {
  ASSERT_TRUE(write_settings_file(default_settings()).ok());
  // Taken after a valid write, to show at the end that none of the three refused calls touched the
  // file.
  const std::string before = read(file());
  Json s = settings_to_json(default_settings());
  s.erase("showSnapshots");
  Answer a = call("save_settings", Json{{"settings", s}}.dump());
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.error().starts_with("invalid args `settings` for command `save_settings`: "));
  EXPECT_NE(a.error().find("missing field `showSnapshots`"), std::string::npos) << a.error();

  Answer text = call("save_settings", R"({"settings":"x"})");
  EXPECT_NE(text.error().find("expected struct Settings"), std::string::npos) << text.error();
  // With the argument absent altogether the outer wording stays the same and only the reason after
  // the colon changes.
  Answer missing = call("save_settings", "{}");
  EXPECT_EQ(missing.error(),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
  EXPECT_EQ(read(file()), before);
}

TEST_F(SettingsTest, AFileThatDoesNotReadIsKeptAsideBeforeItIsReplaced) {
  // Valid JSON that is still no valid record: the memory is text and required keys are missing.
  // Keeping a file aside therefore depends on the record reading, not just on the syntax.
  const std::string broken = R"({"javaPath": "/my/java", "defaultMemory": "lots"})";
  write(file(), broken);
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_TRUE(kept_aside(file()).empty());  // loading alone changes nothing
  test::LogCapture logs;
  ASSERT_TRUE(call("save_settings", Json{{"settings", settings_to_json(default_settings())}}.dump()).ok);
  auto aside = kept_aside(file());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), broken);
  EXPECT_EQ(read(file()), render_settings_file(default_settings()));
  EXPECT_TRUE(logs.has("aside"));
  // A readable file is simply replaced.
  ASSERT_TRUE(write_settings_file(default_settings()).ok());
  // Still one: the file replaced this time was readable, so no second copy was set aside.
  EXPECT_EQ(kept_aside(file()).size(), 1u);
}

TEST_F(SettingsTest, WriteFailureIsReported) {
  stdfs::create_directories(file());  // a folder where the file should be
  auto st = write_settings_file(default_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("Failed to write settings: ")) << st.error();
}

TEST_F(SettingsTest, DefaultMemoryFollowsInstalledMemory) {
  // The limit is inclusive: 4096 still gives 2048, while 4097 already gives 3072. Less memory does
  // not lower the figure further, as 1024 shows.
  EXPECT_EQ(default_memory_for(4096), 2048u);
  EXPECT_EQ(default_memory_for(1024), 2048u);
  EXPECT_EQ(default_memory_for(4097), 3072u);
  EXPECT_EQ(default_memory_for(8192), 3072u);  // the figure when the system does not tell
}

TEST_F(SettingsTest, SkinsSwitchOnAFreshSystemIsTrueAndLeavesTheDefaultFile) {
  Answer a = call("get_skins_enabled");
  EXPECT_EQ(a.json, "true");
  // Asking for the switch alone goes through the same first load, so the complete default file
  // appears.
  EXPECT_EQ(read(file()), render_settings_file(default_settings()));
}

// The skins switch runs on the runtime's serial lane, save_settings on the caller's thread:
// both write settings.json, and quick interleaved calls never lose a save that answered.
TEST_F(SettingsTest, InterleavedWritersNeverLoseAnAnsweredSave) {
  // The skins switch belongs to the mods commands, so these are bound in addition.
  commands::mods::bind(registry_);
  ASSERT_TRUE(write_settings_file(default_settings()).ok());
  for (int round = 0; round < 40; ++round) {
    std::vector<std::future<std::pair<bool, std::string>>> switches;
    for (int k = 0; k < 3; ++k) {
      // The callback may run after this loop pass has ended, and a promise cannot be copied, so
      // the two share it through a pointer.
      auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
      switches.push_back(promise->get_future());
      lib::Call c;
      c.name = "set_skins_enabled";
      // Neighbouring calls carry opposite values: round 0 sends true, false, true and round 1 the
      // reverse.
      c.payload = Json{{"enabled", (round + k) % 2 == 0}}.dump();
      c.respond = [promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); };
      ASSERT_TRUE(lib::dispatch(std::move(c), registry_));
    }
    Json s = settings_to_json(default_settings());
    // A number of its own for each round, 1000 to 1039. A switch that read the record before this
    // save and wrote it back afterwards would restore the old number, say 1004 in round 5, and the
    // check at the end would see it.
    s["defaultMemory"] = 1000 + round;
    Answer saved = call("save_settings", Json{{"settings", s}}.dump());
    ASSERT_TRUE(saved.ok) << saved.json;
    for (auto& f : switches) {
      // The limit turns a lost answer into a failure instead of a hang. All three answers are
      // awaited before the file is read, so no switch of this round is still to come.
      ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      auto [ok, json] = f.get();
      ASSERT_TRUE(ok) << json;
    }
    auto stored = parse_settings(read(file()));
    ASSERT_TRUE(stored.ok()) << stored.error();
    ASSERT_EQ(stored->default_memory, 1000u + round) << "round " << round;
  }
}

}  // namespace
}  // namespace corvalith::commands::settings
