/*
 * Checks the command that judges a game folder and the one that wipes the launcher's data, on real
 * files below a temporary home. Each test lays out its folders first, sends the command through
 * the dispatcher, then compares the answer and what is left on disk. Links get special attention:
 * clearing may remove a link but must leave the files behind it alone. Two things reach beyond a
 * single call, the process's log sinks and the lock on the launcher folder, and both are set up
 * before clearing to show that they still work after it.
 */
#include "commands/settings/data_clearing.h"

#include "commands/settings/data_home.h"
#include "platform/instance.h"
#include "support/log_capture.h"

namespace corvalith::commands::settings {
namespace {

namespace stdfs = std::filesystem;

class DataClearingTest : public test::DataHome {
 protected:
  // An unsuitable folder is still a successful answer, with `valid` false and a reason, so `ok` is
  // expected for bad paths too.
  Json validate(const stdfs::path& p) {
    test::HomeAnswer a = call("validate_minecraft_directory", Json{{"path", p.string()}}.dump());
    EXPECT_TRUE(a.ok);
    return a.value();
  }
};

TEST_F(DataClearingTest, ValidationAnswersTheFlagsCountAndReason) {
  const stdfs::path root = home() / "mc";
  write(root / "file.txt", "x");
  write(root / "profiles-only" / "launcher_profiles.json", "{}");
  write(root / "store-only" / "launcher_profiles_microsoft_store.json", "{}");
  // Of the four entries made under "versions", two count: 1.20.1 and fabric, each a folder holding
  // a JSON file of its own name. The empty folder "old" and the loose stray.json do not, hence the
  // 2 expected below.
  write(root / "full" / "versions" / "1.20.1" / "1.20.1.json", "{}");
  write(root / "full" / "versions" / "fabric" / "fabric.json", "{}");
  stdfs::create_directories(root / "full" / "versions" / "old");
  write(root / "full" / "versions" / "stray.json", "{}");
  stdfs::create_directories(root / "full" / "assets");
  // A plain file named "versions" must neither set the flag nor make the folder valid.
  write(root / "versions-file" / "versions", "not a folder");
  stdfs::create_directories(root / "empty");

  const std::string not_game =
      "Directory does not appear to be a valid Minecraft installation. It should contain a "
      "'versions', 'libraries', or 'assets' folder.";
  struct Case {
    stdfs::path path;
    bool valid;
    // A `Json` rather than a string, so that a valid folder can expect null.
    Json reason;
    bool versions, libraries, assets;
    int count;
  } cases[] = {
      {root / "missing", false, "Directory does not exist", false, false, false, 0},
      {root / "file.txt", false, "Path is not a directory", false, false, false, 0},
      {root / "profiles-only", true, nullptr, false, false, false, 0},
      {root / "store-only", true, nullptr, false, false, false, 0},
      {root / "full", true, nullptr, true, false, true, 2},
      {root / "versions-file", false, not_game, false, false, false, 0},
      {root / "empty", false, not_game, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Comparing the whole dump also catches a field added to the answer beyond these seven.
    Json expected = {{"valid", c.valid},          {"path", c.path.string()},   {"reason", c.reason},
                     {"has_versions", c.versions}, {"has_libraries", c.libraries}, {"has_assets", c.assets},
                     {"version_count", c.count}};
    EXPECT_EQ(validate(c.path).dump(), expected.dump());
  }
}

TEST_F(DataClearingTest, APathHoldingNulIsNeverCutShort) {
  // Cut at its NUL, "<root>/full\0x" would name the valid folder "<root>/full".
  write(home() / "full" / "versions" / "1.20.1" / "1.20.1.json", "{}");
  // The explicit length 2 matters: built from the bare literal, the string would end at the NUL
  // and nothing would be appended.
  const std::string cut = (home() / "full").string() + std::string("\0x", 2);
  test::HomeAnswer a = call("validate_minecraft_directory", Json{{"path", cut}}.dump());
  EXPECT_EQ(a.error(), "invalid args `path` for command `validate_minecraft_directory`: a text holding NUL is not allowed");
  // Called directly, the function skips the dispatcher's argument check, so its own refusal is
  // tested, with its different text.
  const DirectoryValidation v = validate_minecraft_directory(cut);
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(v.reason, "invalid path: NUL is not allowed");
}

TEST_F(DataClearingTest, LoggingGoesOnInANewFileAfterClearing) {
  log::FileSinkOptions options;
  options.folder = launcher_dir() / "logs";
  // The sink is attached before the clearing, so its folder is emptied while logging is in use.
  auto sink = log::file_sink(options);
  ASSERT_TRUE(sink.ok()) << sink.error();
  log::add_sink(*sink);
  ASSERT_TRUE(call("clear_data_directory").ok);
  log::info("corvalith_lib", "after clearing");
  // Sinks outlive the test body unless dropped, and this one points into a temporary folder.
  log::clear_sinks();
  const std::string text = read(launcher_dir() / "logs" / "corvalith.log");
  EXPECT_NE(text.find("][INFO][corvalith_lib] after clearing\n"), std::string::npos) << text;
}

// The temporary home starts empty, so neither folder exists: clearing must succeed with null and
// not create them as a side effect.
TEST_F(DataClearingTest, OnAFreshSystemNothingIsCreated) {
  test::HomeAnswer a = call("clear_data_directory");
  EXPECT_EQ(a.json, "null");
  EXPECT_FALSE(stdfs::exists(launcher_dir()));
  EXPECT_FALSE(stdfs::exists(game_dir()));
}

TEST_F(DataClearingTest, EmptiesTheLauncherFolderRemovesGameDataAndKeepsLinkTargets) {
  const stdfs::path outside = home() / "keep";
  write(outside / "precious.txt", "mine");
  write(launcher_dir() / "settings.json", "{}");
  write(launcher_dir() / "java" / "bin" / "java", "");
  write(launcher_dir() / "logs" / "corvalith.log", "");
  // One link goes in each folder, both to `outside`; a removal that followed either would delete
  // precious.txt.
  stdfs::create_directory_symlink(outside, launcher_dir() / "linked");
  write(game_dir() / "versions" / "1.21" / "1.21.json", "{}");
  stdfs::create_directory_symlink(outside, game_dir() / "profiles-link");
  // The running program's hold on the folder.
  ASSERT_EQ(platform::take_instance_lock(launcher_dir()).value(), platform::InstanceLock::Taken);

  test::LogCapture logs;
  test::HomeAnswer a = call("clear_data_directory");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(logs.has("Clearing data directory!"));
  EXPECT_TRUE(stdfs::is_directory(launcher_dir()));
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(launcher_dir())) left.push_back(e.path().filename().string());
  // The folder itself stays, and the lock file is the only entry allowed to remain in it.
  EXPECT_EQ(left, std::vector<std::string>{std::string(platform::kInstanceLockName)});
  // The hold outlasts the clearing.
  EXPECT_EQ(platform::take_instance_lock(launcher_dir()).value(), platform::InstanceLock::HeldElsewhere);
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(game_dir())));
  EXPECT_EQ(read(outside / "precious.txt"), "mine");

  // The next start finds no settings and writes new defaults.
  ASSERT_TRUE(call("get_settings").ok);
  EXPECT_TRUE(stdfs::exists(launcher_dir() / "settings.json"));
}

TEST_F(DataClearingTest, AGameDataLinkIsRemovedAsALink) {
  const stdfs::path outside = home() / "elsewhere";
  write(outside / "versions" / "x.json", "{}");
  // Making a link does not create its parents. The launcher folder stays absent here, so clearing
  // must also cope with only the game data present.
  stdfs::create_directories(game_dir().parent_path());
  stdfs::create_directory_symlink(outside, game_dir());
  ASSERT_TRUE(call("clear_data_directory").ok);
  // `symlink_status` looks at the link itself; a plain `exists` follows it and would also report
  // false for a link left dangling.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(game_dir())));
  EXPECT_TRUE(stdfs::exists(outside / "versions" / "x.json"));
}

}  // namespace
}  // namespace corvalith::commands::settings
