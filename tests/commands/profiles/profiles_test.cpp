#include "commands/profiles/profiles.h"

#include "commands/profiles/profile_commands.h"
#include "commands/profiles/profile_folders.h"
#include "commands/profiles/profile_view.h"
#include "commands/settings/data_home.h"
#include "support/log_capture.h"
#include "support/planted_links.h"

namespace corvalith::commands::profiles {
namespace {

namespace stdfs = std::filesystem;

using Answer = test::HomeAnswer;

class ProfilesTest : public test::DataHome {
 protected:
  stdfs::path file() const { return launcher_dir() / "profiles.json"; }
  Answer create(const std::string& name, Json extra = Json::object()) {
    Json args = {{"name", name}, {"accountId", "acc"}, {"version", "1.21.4"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return call("create_profile", args.dump());
  }
  Json selected() { return call("get_selected_profile").value(); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& p : call("get_profiles").value()) out.push_back(p["id"]);
    return out;
  }
};

constexpr std::string_view kOneProfile =
    R"({"profiles":[{"id":"A","name":"A","accountId":"","version":"1.8.9","javaPath":"auto",)"
    R"("memory":2048,"createdAt":"2025-01-02T03:04:05Z","extra":1}],"selectedProfile":null,"other":true})";

TEST_F(ProfilesTest, FirstLoadLeavesAnEmptyFile) {
  EXPECT_EQ(load_profiles(), ProfilesData{});
  EXPECT_EQ(read(file()), "{\n  \"profiles\": [],\n  \"selectedProfile\": null\n}");
  write(file(), "{}");
  EXPECT_EQ(load_profiles(), ProfilesData{});
}

TEST_F(ProfilesTest, FileFormWritesNullsAndDropsUnknownKeys) {
  write(file(), kOneProfile);
  ProfilesData d = load_profiles();
  ASSERT_EQ(d.profiles.size(), 1u);
  EXPECT_FALSE(d.profiles[0].mod_loader);
  EXPECT_FALSE(d.profiles[0].mod_preset);
  ASSERT_TRUE(save_profiles(d).ok());
  EXPECT_EQ(read(file()),
            "{\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"id\": \"A\",\n"
            "      \"name\": \"A\",\n"
            "      \"accountId\": \"\",\n"
            "      \"version\": \"1.8.9\",\n"
            "      \"javaPath\": \"auto\",\n"
            "      \"memory\": 2048,\n"
            "      \"createdAt\": \"2025-01-02T03:04:05Z\",\n"
            "      \"modLoader\": null,\n"
            "      \"modPreset\": null\n"
            "    }\n"
            "  ],\n"
            "  \"selectedProfile\": null\n"
            "}");
}

TEST_F(ProfilesTest, CreatedAtIsWrittenInUtcWithAsFewFractionDigitsAsExact) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-06-01T14:30:00+02:00", "2025-06-01T12:30:00Z"},
      {"2025-06-01T12:30:00.000000000Z", "2025-06-01T12:30:00Z"},
      {"2025-06-01T12:30:01.5Z", "2025-06-01T12:30:01.500Z"},
      {"2025-06-01T12:30:01.000250Z", "2025-06-01T12:30:01.000250Z"},
      {"2025-06-01T12:30:01.000000007-01:00", "2025-06-01T13:30:01.000000007Z"},
      {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text(kOneProfile);
    text.replace(text.find("2025-01-02T03:04:05Z"), 20, c.in);
    write(file(), text);
    ASSERT_EQ(load_profiles().profiles.size(), 1u);
    EXPECT_EQ(call("get_profiles").value()[0]["createdAt"], c.out);
  }
}

TEST_F(ProfilesTest, AnUnparsableFileLoadsEmptyAndIsKeptAsideBeforeTheNextSave) {
  std::string no_created(kOneProfile);
  no_created.replace(no_created.find(R"(,"createdAt":"2025-01-02T03:04:05Z")"), 35, "");
  const std::string cases[] = {
      no_created,
      std::string(kOneProfile).replace(std::string(kOneProfile).find("2048"), 4, "\"2048\""),
      std::string(kOneProfile).replace(std::string(kOneProfile).find("2025-01-02T03:04:05Z"), 20, "yesterday"),
      std::string(kOneProfile).replace(std::string(kOneProfile).find("2025-01-02T03:04:05Z"), 20, "2025-02-30T00:00:00Z"),
      std::string(kOneProfile) + " x",
      R"({"profiles":[],"profiles":[]})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write(file(), text);
    EXPECT_EQ(call("get_profiles").json, "[]");
    EXPECT_EQ(read(file()), text);
  }
  test::LogCapture logs;
  ASSERT_TRUE(create("New").ok);
  auto aside = kept_aside(file());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), cases[5]);
  EXPECT_TRUE(logs.has("aside"));
  EXPECT_EQ(ids(), std::vector<std::string>{"New"});
}

// A date far from 1970 is a date like any other: the list stays whole and the next save keeps
// every profile, its date as it was read.
TEST_F(ProfilesTest, AFarDateKeepsEveryProfile) {
  const std::string text =
      R"({"profiles":[{"id":"Old","name":"Old","accountId":"","version":"1.8.9","javaPath":"auto","memory":2048,)"
      R"("createdAt":"0000-01-01T00:00:00Z"},{"id":"Far","name":"Far","accountId":"","version":"1.21.4",)"
      R"("javaPath":"auto","memory":2048,"createdAt":"2300-01-01T00:00:00Z"}],"selectedProfile":"Far"})";
  write(file(), text);
  EXPECT_EQ(ids(), (std::vector<std::string>{"Old", "Far"}));
  ASSERT_TRUE(create("New").ok);
  EXPECT_EQ(ids(), (std::vector<std::string>{"Old", "Far", "New"}));
  EXPECT_TRUE(kept_aside(file()).empty());
  const Json saved = Json::parse(read(file()));
  EXPECT_EQ(saved["profiles"][0]["createdAt"], "0000-01-01T00:00:00Z");
  EXPECT_EQ(saved["profiles"][1]["createdAt"], "2300-01-01T00:00:00Z");
  EXPECT_EQ(saved["selectedProfile"], "Far");
}

TEST_F(ProfilesTest, NameRule) {
  const std::string letters = "can only contain letters (a-z, A-Z), numbers (0-9), underscores (_), dashes (-), and periods (.)";
  struct Case {
    std::string raw;
    std::string result;  // the trimmed name, or the error text
  } cases[] = {
      {"  My-Profile  ", "My-Profile"},
      {"\t\u00a0Snap_1.2\u3000", "Snap_1.2"},
      {"", "Profile name cannot be empty"},
      {" \u2003 ", "Profile name cannot be empty"},
      {std::string(50, 'a'), std::string(50, 'a')},
      {std::string(51, 'a'), "Profile name must be 50 characters or less"},
      {std::string(51, 'a') + "!", "Profile name must be 50 characters or less"},
      {"My Profile", "Profile name " + letters},
      {"Jåva", "Profile name " + letters},
      {"a/b", "Profile name " + letters},
      {"a.", "a."},
      {"..a", "..a"},
      {"a..", "Profile name cannot end with .."},
      {"..", "Profile name cannot end with .."},
      {".", "Profile name cannot be only periods"},
      {"temp-123", "temp-123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto r = validate_profile_name(c.raw);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.result);
  }
}

TEST_F(ProfilesTest, CreateAppliesDefaultsAndSelectsOnlyTheFirst) {
  Answer a = create("  Test  ");
  ASSERT_TRUE(a.ok) << a.json;
  Json p = a.value();
  EXPECT_EQ(p["id"], "Test");
  EXPECT_EQ(p["name"], "Test");
  EXPECT_EQ(p["memory"], 4096);
  EXPECT_EQ(p["javaPath"], "auto");
  EXPECT_EQ(p["modLoader"], "vanilla");
  EXPECT_EQ(p["modPreset"], "none");
  EXPECT_TRUE(time::parse_rfc3339(p["createdAt"].get<std::string>()).ok());
  EXPECT_EQ(selected()["id"], "Test");
  EXPECT_FALSE(stdfs::exists(profiles_dir() / "Test"));  // no folder yet

  EXPECT_EQ(create("Test").error(), "A profile with the name 'Test' already exists");
  ASSERT_TRUE(create("test", {{"memory", 1024}, {"javaPath", nullptr}, {"modLoader", "fabric"}}).ok);
  EXPECT_EQ(selected()["id"], "Test");
  EXPECT_EQ(ids(), (std::vector<std::string>{"Test", "test"}));
  EXPECT_EQ(call("get_profiles").value()[1]["memory"], 1024);
  EXPECT_EQ(call("get_profiles").value()[1]["javaPath"], "auto");
}

TEST_F(ProfilesTest, TheDispatcherRefusesBadArgumentsBeforeAnythingIsCreated) {
  Answer no_name = call("create_profile", R"({"accountId":"a","version":"1"})");
  EXPECT_EQ(no_name.error(),
            "invalid args `name` for command `create_profile`: command create_profile missing required key name");
  Answer text_memory = create("X", {{"memory", "2048"}});
  EXPECT_TRUE(text_memory.error().starts_with("invalid args `memory` for command `create_profile`: "));
  Answer fraction = call("create_profile", R"({"name":"X","accountId":"a","version":"1","memory":4096.0})");
  EXPECT_FALSE(fraction.ok);
  EXPECT_EQ(call("delete_profile", "{}").error(),
            "invalid args `id` for command `delete_profile`: command delete_profile missing required key id");
  EXPECT_EQ(ids(), std::vector<std::string>{});
}

TEST_F(ProfilesTest, SelectionRules) {
  EXPECT_EQ(selected(), nullptr);
  EXPECT_EQ(call("set_selected_profile", R"({"id":"A"})").error(), "Profile A not found");
  ASSERT_TRUE(create("A").ok);
  ASSERT_TRUE(create("B").ok);
  ASSERT_TRUE(create("C").ok);
  ASSERT_EQ(call("set_selected_profile", R"({"id":"B"})").json, "null");
  EXPECT_EQ(selected()["id"], "B");

  // Deleting the selected one moves the selection to the first remaining profile.
  ASSERT_TRUE(call("delete_profile", R"({"id":"B"})").ok);
  EXPECT_EQ(selected()["id"], "A");
  ASSERT_TRUE(call("delete_profile", R"({"id":"A"})").ok);
  ASSERT_TRUE(call("delete_profile", R"({"id":"C"})").ok);
  EXPECT_EQ(load_profiles().selected_profile, std::nullopt);
  EXPECT_EQ(call("delete_profile", R"({"id":"C"})").error(), "Profile C not found");

  // A selection naming no profile answers null; no selection answers the first profile.
  ASSERT_TRUE(create("D").ok);
  ProfilesData d = load_profiles();
  d.selected_profile = "gone";
  ASSERT_TRUE(save_profiles(d).ok());
  EXPECT_EQ(selected(), nullptr);
  d.selected_profile.reset();
  ASSERT_TRUE(save_profiles(d).ok());
  EXPECT_EQ(selected()["id"], "D");
}

TEST_F(ProfilesTest, UpdateChangesOnlyWhatIsGiven) {
  Json before = create("A", {{"modLoader", "fabric"}}).value();
  Answer a = call("update_profile", R"({"id":"A","memory":6144,"modLoader":null})");
  ASSERT_TRUE(a.ok) << a.json;
  Json after = a.value();
  EXPECT_EQ(after["memory"], 6144);
  after["memory"] = before["memory"];
  EXPECT_EQ(after, before);
  EXPECT_EQ(call("update_profile", R"({"id":"Z"})").error(), "Profile Z not found");
}

TEST_F(ProfilesTest, RenameMovesTheGameFolderAndTheSelection) {
  ASSERT_TRUE(create("A").ok);
  ASSERT_TRUE(create("B").ok);
  write(profiles_dir() / "A" / "mods" / "x.jar", "jar");

  // Its own name: no error, no move.
  ASSERT_TRUE(call("update_profile", R"({"id":"A","name":" A "})").ok);
  EXPECT_TRUE(stdfs::exists(profiles_dir() / "A" / "mods" / "x.jar"));

  const std::string file_before = read(file());
  EXPECT_EQ(call("update_profile", R"({"id":"A","name":"B"})").error(),
            "A profile with the name 'B' already exists");
  EXPECT_EQ(read(file()), file_before);
  EXPECT_TRUE(call("update_profile", R"({"id":"A","name":"a b"})").error().starts_with("Profile name can only"));

  Answer a = call("update_profile", R"({"id":"A","name":"Renamed"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.value()["id"], "Renamed");
  EXPECT_EQ(a.value()["name"], "Renamed");
  EXPECT_EQ(selected()["id"], "Renamed");
  EXPECT_EQ(read(profiles_dir() / "Renamed" / "mods" / "x.jar"), "jar");
  EXPECT_FALSE(stdfs::exists(profiles_dir() / "A"));
  EXPECT_EQ(call("get_profile_game_dir", R"({"profileId":"Renamed"})").value(),
            (profiles_dir() / "Renamed").string());
}

TEST_F(ProfilesTest, ARenameWhoseFolderCannotMoveChangesNothing) {
  ASSERT_TRUE(create("A").ok);
  write(profiles_dir() / "A" / "options.txt", "a");
  write(profiles_dir() / "Taken" / "leftover.txt", "b");  // a folder no profile owns
  const std::string before = read(file());
  test::LogCapture logs;
  Answer a = call("update_profile", R"({"id":"A","name":"Taken"})");
  EXPECT_TRUE(a.error().starts_with("Failed to rename profile directory: ")) << a.json;
  EXPECT_TRUE(logs.has("Failed to rename profile directory"));
  EXPECT_EQ(read(file()), before);
  EXPECT_EQ(read(profiles_dir() / "A" / "options.txt"), "a");
  EXPECT_EQ(read(profiles_dir() / "Taken" / "leftover.txt"), "b");
}

TEST_F(ProfilesTest, DeleteRemovesTheFolderButNotWhatLinksPointAt) {
  const stdfs::path outside = home() / "shared-mods";
  write(outside / "big.jar", "keep");
  ASSERT_TRUE(create("A").ok);
  write(profiles_dir() / "A" / "saves" / "w" / "level.dat", "x");
  stdfs::create_directory_symlink(outside, profiles_dir() / "A" / "mods");
  test::LogCapture logs;
  ASSERT_EQ(call("delete_profile", R"({"id":"A"})").json, "null");
  EXPECT_TRUE(logs.has("Cleaning up profile directory: "));
  EXPECT_FALSE(stdfs::exists(profiles_dir() / "A"));
  EXPECT_EQ(read(outside / "big.jar"), "keep");
}

// The `profiles` folder replaced by a link: renaming or deleting a profile, and the clean-up of
// left-over staging folders, leave what it points at as it was and say why.
TEST_F(ProfilesTest, ALinkedProfilesFolderIsLeftAlone) {
  ASSERT_TRUE(create("A").ok);
  ASSERT_TRUE(create("B").ok);
  const stdfs::path outside = home() / "outside";
  test::plant_files(outside, {{"A/saves/w/level.dat", "world"}, {"B/options.txt", "b"}, {"temp-1/keep.txt", "k"}});
  stdfs::remove_all(profiles_dir());
  test::plant_folder_link(outside, profiles_dir());
  const auto before = test::tree_picture(outside);
  test::LogCapture logs;
  EXPECT_EQ(call("update_profile", R"({"id":"B","name":"C"})").error(),
            "Failed to rename profile directory: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(call("delete_profile", R"({"id":"A"})").json, "null");
  EXPECT_TRUE(logs.has("Failed to clean up profile directory: Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(clean_temp_profiles(), 0u);
  EXPECT_EQ(test::tree_picture(outside), before);
  EXPECT_EQ(ids(), std::vector<std::string>{"B"});
}

TEST_F(ProfilesTest, OutsideIdsAreRefusedAndTouchNothing) {
  // Hand-edited entries whose ids are not plain names.
  write(file(), R"({"profiles":[)"
                R"({"id":"../x","name":"x","accountId":"","version":"1","javaPath":"auto","memory":1,"createdAt":"2025-01-01T00:00:00Z"},)"
                R"({"id":".","name":".","accountId":"","version":"1","javaPath":"auto","memory":1,"createdAt":"2025-01-01T00:00:00Z"}]})");
  const std::string before = read(file());
  write(game_dir() / "x" / "keep.txt", "k");
  write(profiles_dir() / "Other" / "keep.txt", "k");
  write(home() / "abs" / "mods" / "a.jar", "k");
  write(home() / ".minecraft" / "options.txt", "o");

  const std::string abs = (home() / "abs").string();
  for (const std::string id : {std::string("../x"), abs, std::string("."), std::string(".."), std::string("")}) {
    SCOPED_TRACE(id);
    const std::string expect = "Invalid profile id '" + id + "'";
    const Json pid = {{"profileId", id}};
    for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
             {"get_profile_game_dir", pid},
             {"get_profile_mods", pid},
             {"copy_minecraft_settings", pid},
             {"move_profile_mods", {{"fromProfileId", id}, {"toProfileId", "Other"}}},
             {"move_profile_mods", {{"fromProfileId", "Other"}, {"toProfileId", id}}},
         }) {
      Answer a = call(name, args.dump());
      EXPECT_TRUE(a.error().starts_with(expect)) << name << ": " << a.json;
    }
  }
  EXPECT_EQ(read(file()), before);
  EXPECT_EQ(read(game_dir() / "x" / "keep.txt"), "k");
  EXPECT_EQ(read(profiles_dir() / "Other" / "keep.txt"), "k");
  EXPECT_EQ(read(home() / "abs" / "mods" / "a.jar"), "k");
  EXPECT_FALSE(stdfs::exists(home() / "abs" / "options.txt"));
  EXPECT_FALSE(stdfs::exists(profiles_dir() / "options.txt"));
}

// Hand-edited entries whose ids name no folder: deleting removes the entry and skips the
// folder step; renaming refuses with a text that says how to remove them.
TEST_F(ProfilesTest, AnIdThatIsNoFolderNameCanBeDeletedButNotRenamed) {
  auto entry = [](const std::string& id) {
    return Json{{"id", id}, {"name", id}, {"accountId", ""}, {"version", "1"}, {"javaPath", "auto"}, {"memory", 1},
                {"createdAt", "2025-01-01T00:00:00Z"}};
  };
  write(file(), Json{{"profiles", {entry("a/b"), entry(""), entry(".."), entry("Keep")}}, {"selectedProfile", "a/b"}}.dump());
  write(profiles_dir() / "a" / "b" / "keep.txt", "k");
  write(profiles_dir() / "Keep" / "keep.txt", "k");
  write(game_dir() / "keep.txt", "k");

  EXPECT_EQ(call("update_profile", R"({"id":"a/b","name":"ab"})").error(),
            "Profile 'a/b' cannot be renamed: its id is not a plain folder name. Delete the profile and create it again "
            "under a new name.");
  EXPECT_TRUE(call("update_profile", R"({"id":"a/b","memory":2048})").ok);

  for (const std::string id : {"a/b", "", ".."}) {
    Answer a = call("delete_profile", Json{{"id", id}}.dump());
    EXPECT_EQ(a.json, "null") << id;
  }
  Json left = call("get_profiles").value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], "Keep");
  EXPECT_EQ(call("get_selected_profile").value()["id"], "Keep");
  EXPECT_EQ(call("delete_profile", R"({"id":"a/b"})").error(), "Profile a/b not found");
  EXPECT_EQ(read(profiles_dir() / "a" / "b" / "keep.txt"), "k");
  EXPECT_EQ(read(profiles_dir() / "Keep" / "keep.txt"), "k");
  EXPECT_EQ(read(game_dir() / "keep.txt"), "k");
}

TEST_F(ProfilesTest, NarrowViewReadsIdVersionAndLoader) {
  auto f = parse_profiles_file(
      R"({"selectedProfile":"b","profiles":[{"version":"1.20.1","id":"a","memory":"any","modLoader":"fabric"},)"
      R"({"id":"b","version":"1.8.9"},{"id":"c","version":"1.21","modLoader":null}]})");
  ASSERT_TRUE(f.ok()) << f.error();
  ASSERT_EQ(f->profiles.size(), 3u);
  EXPECT_EQ(f->profiles[0].id, "a");
  EXPECT_EQ(f->profiles[0].mod_loader, "fabric");
  EXPECT_EQ(f->profiles[1].mod_loader, std::nullopt);
  EXPECT_EQ(f->profiles[2].mod_loader, std::nullopt);
  EXPECT_TRUE(parse_profiles_file(R"({"profiles":[]})")->profiles.empty());

  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {R"({"profiles":[{"id":"a"}]})", "missing field `version`"},
      {R"({"profiles":[{"id":null,"version":"1"}]})", "invalid type: null"},
      {R"({"profiles":[{"id":"a","id":"b","version":"1"}]})", "duplicate field `id`"},
      {R"({"profiles":[{"id":"a","version":1}]})", "invalid type"},
      {R"({"selectedProfile":null})", "missing field `profiles`"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = parse_profiles_file(b.text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(b.message), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace corvalith::commands::profiles
