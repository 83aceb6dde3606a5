#include "commands/profiles/profile_folders.h"

#include "commands/profiles/profiles.h"
#include "commands/settings/data_home.h"
#include "support/log_capture.h"
#include "support/planted_links.h"

namespace corvalith::commands::profiles {
namespace {

namespace stdfs = std::filesystem;

using Answer = test::HomeAnswer;

class ProfileFoldersTest : public test::DataHome {
 protected:
  Json move(const std::string& from, const std::string& to) {
    Answer a = call("move_profile_mods", Json{{"fromProfileId", from}, {"toProfileId", to}}.dump());
    EXPECT_TRUE(a.ok) << a.json;
    return a.value();
  }
};

TEST_F(ProfileFoldersTest, ModListingKeepsJarsSortedWithoutCase) {
  EXPECT_EQ(call("get_profile_mods", R"({"profileId":"P"})").json, "[]");
  const stdfs::path mods = profiles_dir() / "P" / "mods";
  write(mods / "b.jar", "bb");
  write(mods / "A.jar", "a");
  write(mods / "c.jar.disabled", "ccc");
  write(mods / "d.txt", "d");
  write(mods / "E.JAR", "e");
  write(mods / "Ä.jar", "umlaut");  // sorts after z in byte order once lower-cased
  write(mods / "z.jar", "z");
  Json list = call("get_profile_mods", R"({"profileId":"P"})").value();
  std::vector<std::string> names;
  for (const auto& m : list) names.push_back(m["filename"]);
  EXPECT_EQ(names, (std::vector<std::string>{"A.jar", "b.jar", "c.jar.disabled", "z.jar", "Ä.jar"}) );
  EXPECT_EQ(list[1].dump(), R"({"filename":"b.jar","size":2})");
}

// Only regular files of the mods folder itself are listed and measured: a link to a file
// elsewhere (a secret of 653 bytes) is not, and a mods folder that is a link lists nothing.
TEST_F(ProfileFoldersTest, ModListingNeitherFollowsNorMeasuresALink) {
  const stdfs::path secret = home() / "outside" / "shadow";
  write(secret, std::string(653, 's'));
  write(profiles_dir() / "P" / "mods" / "own.jar", "own");
  stdfs::create_symlink(secret, profiles_dir() / "P" / "mods" / "shadow.jar");
  stdfs::create_directory_symlink(home() / "outside", profiles_dir() / "P" / "mods" / "folder.jar");
  EXPECT_EQ(call("get_profile_mods", R"({"profileId":"P"})").json, R"([{"filename":"own.jar","size":3}])");

  write(home() / "outside" / "theirs.jar", "theirs");
  stdfs::create_directories(profiles_dir() / "Q");
  stdfs::create_directory_symlink(home() / "outside", profiles_dir() / "Q" / "mods");
  EXPECT_EQ(call("get_profile_mods", R"({"profileId":"Q"})").json, "[]");
}

// The mod records of the staged files move with them into the profile's mods.json, replacing
// the records of the files they replaced; the records of files that did not move stay.
TEST_F(ProfileFoldersTest, MoveTakesTheRecordsOfTheModsItMoves) {
  auto record = [](const std::string& slug, const std::string& file, const std::string& version) {
    return Json{{"slug", slug}, {"name", slug}, {"filename", file}, {"version", version}, {"modrinth_id", nullptr},
                {"icon_url", nullptr}, {"file_size", nullptr}, {"is_manual", false},
                {"installed_at", "2026-01-01T00:00:00+00:00"}};
  };
  auto records_file = [](std::vector<Json> list) { return Json{{"custom_mods", std::move(list)}}.dump(2); };
  auto slugs_and_versions = [&](const stdfs::path& file) {
    std::vector<std::string> out;
    const Json doc = Json::parse(read(file));
    for (const auto& r : doc["custom_mods"]) out.push_back(r["slug"].get<std::string>() + "@" + r["version"].get<std::string>());
    return out;
  };
  const std::string staging = "temp-1700000000000-a1b2c3";
  write(profiles_dir() / staging / "mods" / "sodium.jar", "new sodium");
  write(profiles_dir() / staging / "mods" / "csl.jar.disabled", "csl");
  write(profiles_dir() / staging / "mods.json",
        records_file({record("sodium", "sodium.jar", "2"), record("csl", "csl.jar", "1"), record("lost", "lost.jar", "1")}));
  write(profiles_dir() / "Real" / "mods" / "sodium.jar", "old sodium");
  write(profiles_dir() / "Real" / "mods" / "mine.jar", "mine");
  write(profiles_dir() / "Real" / "mods.json", records_file({record("sodium", "sodium.jar", "1"), record("mine", "mine.jar", "1")}));

  EXPECT_EQ(move(staging, "Real"), nullptr);
  EXPECT_EQ(slugs_and_versions(profiles_dir() / "Real" / "mods.json"),
            (std::vector<std::string>{"mine@1", "sodium@2", "csl@1"}));
  EXPECT_EQ(slugs_and_versions(profiles_dir() / staging / "mods.json"), std::vector<std::string>{"lost@1"});

  // Into a profile without records: its mods.json is made.
  write(profiles_dir() / "temp-2" / "mods" / "a.jar", "a");
  write(profiles_dir() / "temp-2" / "mods.json", records_file({record("a", "a.jar", "1")}));
  EXPECT_EQ(move("temp-2", "Fresh"), nullptr);
  EXPECT_EQ(slugs_and_versions(profiles_dir() / "Fresh" / "mods.json"), std::vector<std::string>{"a@1"});
}

// A profile whose mods folder is a link: the staged files are not moved into what it points at.
TEST_F(ProfileFoldersTest, MoveNeverWritesThroughALinkedFolder) {
  write(profiles_dir() / "temp-3" / "mods" / "sodium.jar", "new sodium");
  test::plant_files(home() / "outside", {{"sodium.jar", "theirs"}});
  stdfs::create_directories(profiles_dir() / "Real");
  test::plant_folder_link(home() / "outside", profiles_dir() / "Real" / "mods");
  const auto before = test::tree_picture(home() / "outside");
  Answer a = call("move_profile_mods", R"({"fromProfileId":"temp-3","toProfileId":"Real"})");
  EXPECT_EQ(a.error(), "Failed to create directory " + (profiles_dir() / "Real" / "mods").string() +
                           ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test::tree_picture(home() / "outside"), before);
  EXPECT_EQ(read(profiles_dir() / "temp-3" / "mods" / "sodium.jar"), "new sodium");
}

TEST_F(ProfileFoldersTest, MoveWithoutStagingFolderChangesNothing) {
  EXPECT_EQ(move("temp-1-abcdef", "Real"), nullptr);
  EXPECT_FALSE(stdfs::exists(profiles_dir() / "Real"));
}

TEST_F(ProfileFoldersTest, MoveBringsStagedFoldersInAndLeavesLooseFiles) {
  const stdfs::path staging = profiles_dir() / "temp-1700000000000-a1b2c3";
  const stdfs::path target = profiles_dir() / "Real";
  write(staging / "mods" / "sodium.jar", "new sodium");
  write(staging / "mods" / "lithium.jar", "lithium");
  write(staging / "config" / "deep" / "x.toml", "x=1");
  write(staging / "loose.txt", "loose");
  write(target / "mods" / "sodium.jar", "old sodium");
  write(target / "mods" / "mine.jar", "mine");
  const stdfs::path outside = home() / "outside";
  write(outside / "keep.txt", "keep");
  stdfs::create_directory_symlink(outside, staging / "mods" / "linked");

  test::LogCapture logs;
  EXPECT_EQ(move(staging.filename().string(), "Real"), nullptr);
  EXPECT_EQ(read(target / "mods" / "sodium.jar"), "new sodium");
  EXPECT_EQ(read(target / "mods" / "lithium.jar"), "lithium");
  EXPECT_EQ(read(target / "mods" / "mine.jar"), "mine");
  EXPECT_EQ(read(target / "config" / "deep" / "x.toml"), "x=1");
  // The link went as a link; what it points at stayed where it was.
  EXPECT_TRUE(stdfs::is_symlink(target / "mods" / "linked"));
  EXPECT_EQ(read(outside / "keep.txt"), "keep");
  EXPECT_FALSE(stdfs::exists(staging / "mods"));
  EXPECT_FALSE(stdfs::exists(staging / "config"));
  EXPECT_EQ(read(staging / "loose.txt"), "loose");
  EXPECT_TRUE(logs.has("Moved staging data from " + staging.filename().string() + " to Real"));
  EXPECT_TRUE(logs.has("Moved config dir mods: "));
}

TEST_F(ProfileFoldersTest, RecursiveMoveReportsWhatFailed) {
  write(home() / "src" / "a.txt", "a");
  write(home() / "dst", "a file where the folder should be");
  auto st = move_dir_recursive(home() / "src", home() / "dst");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("Failed to create directory " + (home() / "dst").string() + ": "))
      << st.error();
  auto missing = move_dir_recursive(home() / "nothing", home() / "dst2");
  EXPECT_TRUE(missing.error().starts_with("Failed to read directory " + (home() / "nothing").string() + ": "));
}

TEST_F(ProfileFoldersTest, CleanRemovesOnlyUnlistedStagingFolders) {
  EXPECT_EQ(call("clean_temp_profiles").json, "0");
  stdfs::create_directories(profiles_dir() / "temp-1" / "mods");
  write(profiles_dir() / "temp-2", "a file");
  stdfs::create_directories(profiles_dir() / "tempx");
  write(profiles_dir() / "temp-keep" / "saves" / "world.dat", "w");  // a real profile's folder
  const stdfs::path outside = home() / "outside";
  write(outside / "keep.txt", "keep");
  stdfs::create_directory_symlink(outside, profiles_dir() / "temp-link");
  ASSERT_TRUE(call("create_profile", R"({"name":"temp-keep","accountId":"","version":"1.21"})").ok);

  test::LogCapture logs;
  EXPECT_EQ(call("clean_temp_profiles").json, "2");
  EXPECT_FALSE(stdfs::exists(profiles_dir() / "temp-1"));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(profiles_dir() / "temp-link")));
  EXPECT_EQ(read(outside / "keep.txt"), "keep");
  EXPECT_TRUE(stdfs::exists(profiles_dir() / "temp-2"));
  EXPECT_TRUE(stdfs::exists(profiles_dir() / "tempx"));
  EXPECT_EQ(read(profiles_dir() / "temp-keep" / "saves" / "world.dat"), "w");
  EXPECT_TRUE(logs.has("Cleaning orphaned temp profile directory: temp-1"));
  EXPECT_TRUE(logs.has("Cleaned 2 orphaned temp profile directories"));
}

TEST_F(ProfileFoldersTest, CleanRemovesNothingWhileProfilesFileIsUnreadable) {
  write(launcher_dir() / "profiles.json", "{not json");
  stdfs::create_directories(profiles_dir() / "temp-maybe-a-profile");
  EXPECT_EQ(call("clean_temp_profiles").json, "0");
  EXPECT_TRUE(stdfs::exists(profiles_dir() / "temp-maybe-a-profile"));
}

TEST_F(ProfileFoldersTest, CopySettingsWithoutVanillaFolderSkipsBoth) {
  Answer a = call("copy_minecraft_settings", R"({"profileId":"P"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json,
            R"({"copied":[],"skipped":[{"name":"servers.dat","reason":"File not found in vanilla Minecraft"},)"
            R"({"name":"options.txt","reason":"File not found in vanilla Minecraft"}]})");
  EXPECT_TRUE(stdfs::is_directory(profiles_dir() / "P"));
}

TEST_F(ProfileFoldersTest, CopySettingsOverwritesFromTheVanillaFolder) {
  write(home() / ".minecraft" / "options.txt", "lang:de_de");
  write(home() / ".minecraft" / "servers.dat", std::string("\x0a\x00\x00", 3));
  write(profiles_dir() / "P" / "options.txt", "lang:en_us");
  test::LogCapture logs;
  Answer a = call("copy_minecraft_settings", R"({"profileId":"P"})");
  EXPECT_EQ(a.json, R"({"copied":["servers.dat","options.txt"],"skipped":[]})");
  EXPECT_EQ(read(profiles_dir() / "P" / "options.txt"), "lang:de_de");
  EXPECT_EQ(read(profiles_dir() / "P" / "servers.dat"), std::string("\x0a\x00\x00", 3));
  EXPECT_TRUE(logs.has("Copied options.txt to profile"));
}

// Links planted on either side: a linked options.txt is not read, and a linked file in the
// profile folder is replaced, never written through.
TEST_F(ProfileFoldersTest, CopySettingsReadsAndWritesNoLink) {
  write(home() / "outside" / "secret", "not for the page");
  write(home() / "outside" / "target", "keep me");
  stdfs::create_directories(home() / ".minecraft");
  stdfs::create_symlink(home() / "outside" / "secret", home() / ".minecraft" / "options.txt");
  write(home() / ".minecraft" / "servers.dat", "servers");
  stdfs::create_directories(profiles_dir() / "P");
  stdfs::create_symlink(home() / "outside" / "target", profiles_dir() / "P" / "servers.dat");
  Answer a = call("copy_minecraft_settings", R"({"profileId":"P"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.value()["copied"], Json::array({"servers.dat"}));
  ASSERT_EQ(a.value()["skipped"].size(), 1u);
  EXPECT_EQ(a.value()["skipped"][0]["name"], "options.txt");
  EXPECT_FALSE(stdfs::exists(profiles_dir() / "P" / "options.txt"));
  EXPECT_EQ(read(home() / "outside" / "target"), "keep me");
  EXPECT_FALSE(stdfs::is_symlink(profiles_dir() / "P" / "servers.dat"));
  EXPECT_EQ(read(profiles_dir() / "P" / "servers.dat"), "servers");
}

TEST_F(ProfileFoldersTest, CopySettingsFailsOnlyWhenTheProfileFolderCannotBeMade) {
  write(profiles_dir() / "P", "a file");
  Answer a = call("copy_minecraft_settings", R"({"profileId":"P"})");
  EXPECT_TRUE(a.error().starts_with("Failed to create profile directory: ")) << a.json;
}

}  // namespace
}  // namespace corvalith::commands::profiles
