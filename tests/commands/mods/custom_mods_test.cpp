/*
 * Checks how the mod records in a profile's mods.json are read, rewritten, removed and listed, and
 * how a mods folder is matched against a slug. Each test builds its own ModrinthWorld, plants the
 * files it needs, runs the operation and then looks at both the records and the disk. Most tests
 * call the functions directly. The linked-folder and listing tests go through a Registry filled by
 * bind(), because the command's answer is what they check.
 */
#include "commands/mods/custom_mods.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "commands/mods/mods.h"
#include "lib/command.h"
#include "modrinth_world.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "support/planted_links.h"

namespace corvalith::commands::mods {
namespace {

using test::mods::ModrinthWorld;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

// Builds one record as raw JSON. Nothing is escaped, and extra is pasted before the closing brace,
// so it must start with its own comma. file_size is left out on purpose, so a case can add it
// without creating a duplicate key.
std::string entry(const std::string& slug, const std::string& file, const std::string& extra = "") {
  return R"({"slug":")" + slug + R"(","name":"N","filename":")" + file +
         R"(","version":"1","modrinth_id":"X","icon_url":null,"is_manual":false,"installed_at":"2025-01-01T00:00:00+00:00")" +
         extra + "}";
}
std::string file_of(const std::vector<std::string>& entries) {
  std::string s = R"({"custom_mods":[)";
  for (size_t i = 0; i < entries.size(); ++i) s += (i ? "," : "") + entries[i];
  return s + "]}";
}

TEST(CustomModRecords, ReadingRules) {
  ModrinthWorld world;
  const auto path = world.profile_dir("p1") / "mods.json";
  struct Case {
    std::string text;
    size_t records;
  };
  // A missing file_size and an unknown key are both tolerated, while a repeated key or a negative
  // size rejects the record. The array form is positional, in the same order as the keys written
  // back below.
  const Case cases[] = {
      {file_of({entry("a", "a.jar"), entry("b", "b.jar", R"(,"file_size":12,"future_key":{"x":[1]})")}), 2},
      {"{}", 0},
      {file_of({R"({"slug":"a","name":"N","filename":"a.jar","version":"1","installed_at":"t"})"}), 0},  // no is_manual
      {file_of({entry("a", "a.jar", R"(,"slug":"again")")}), 0},
      {file_of({entry("a", "a.jar", R"(,"file_size":-1)")}), 0},
      {R"({"custom_mods":[["s","n","f","v",null,null,null,true,"t"]]})", 1},  // the array form
      {"not json", 0},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    EXPECT_EQ(get_profile_custom_mods("p1").size(), c.records) << c.text;
  }
  write_file(path, file_of({entry("b", "b.jar", R"(,"future_key":1)")}));
  auto list = get_profile_custom_mods("p1");
  EXPECT_FALSE(list[0].file_size);
  // Written back: all nine keys in order, none as null, the unknown key gone.
  ASSERT_TRUE(update_profile_mods("p1", [](auto&) { return true; }).ok());
  // The callback changed nothing but returned true, and that alone rewrites the file in this
  // layout: two-space indent and no newline at the end.
  EXPECT_EQ(read_file(path),
            "{\n  \"custom_mods\": [\n    {\n      \"slug\": \"b\",\n      \"name\": \"N\",\n      \"filename\": \"b.jar\",\n"
            "      \"version\": \"1\",\n      \"modrinth_id\": \"X\",\n      \"icon_url\": null,\n      \"file_size\": null,\n"
            "      \"is_manual\": false,\n      \"installed_at\": \"2025-01-01T00:00:00+00:00\"\n    }\n  ]\n}");
  ASSERT_TRUE(update_profile_mods("p1", [](auto& l) { l.clear(); return true; }).ok());
  EXPECT_EQ(read_file(path), "{\n  \"custom_mods\": []\n}");
}

TEST(CustomModRecords, AnUnparsableFileIsKeptAsideBeforeTheNextWrite) {
  ModrinthWorld world;
  const auto path = world.profile_dir("p1") / "mods.json";
  write_file(path, "{\"custom_mods\": [ broken");
  EXPECT_TRUE(get_profile_custom_mods("p1").empty());
  EXPECT_EQ(read_file(path), "{\"custom_mods\": [ broken");  // reading leaves it alone
  // The update starts from an empty list, since the old text yields no records, so the single
  // pushed record is all the new file holds.
  ASSERT_TRUE(update_profile_mods("p1", [](auto& l) {
                l.push_back({"s", "n", "s.jar", "manual", std::nullopt, std::nullopt, 1, true, "t"});
                return true;
              }).ok());
  EXPECT_EQ(get_profile_custom_mods("p1").size(), 1u);
  size_t aside = 0;
  // The copy's name carries a suffix after the dash, so it has to be found by scanning. rfind with
  // position 0 can only match at the start, which makes it a prefix test.
  for (const auto& e : stdfs::directory_iterator(world.profile_dir("p1")))
    if (e.path().filename().string().rfind("mods.json.corrupt-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), "{\"custom_mods\": [ broken");
    }
  EXPECT_EQ(aside, 1u);
}

TEST(CustomModRecords, BadProfileIds) {
  ModrinthWorld world;
  for (const std::string id : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_TRUE(get_profile_custom_mods(id).empty()) << id;
    EXPECT_FALSE(update_profile_mods(id, [](auto&) { return true; }).ok()) << id;
    auto removed = remove_custom_mod(id, "x");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().rfind("Invalid profile id", 0), 0u) << removed.error();
  }
  // Shows where a bad id would have written had it been joined to the profiles folder: "." lands
  // in profiles itself and ".." one level up in the game folder.
  EXPECT_FALSE(stdfs::exists(world.env().game_dir() / "mods.json"));
  EXPECT_FALSE(stdfs::exists(world.env().game_dir() / "profiles" / "mods.json"));
}

TEST(CustomModRemoval, RemovesTheFirstFileAndEveryRecordOfTheSlug) {
  ModrinthWorld world;
  const auto mods = world.mods_dir("p1");
  write_file(world.profile_dir("p1") / "mods.json",
             file_of({entry("dup", "one.jar"), entry("keep", "keep.jar"), entry("dup", "two.jar")}));
  write_file(mods / "one.jar", "1");
  write_file(mods / "two.jar", "2");
  write_file(mods / "keep.jar", "k");
  EXPECT_EQ(remove_custom_mod("p1", "nope").error(), "Mod nope not found in profile");
  ASSERT_TRUE(remove_custom_mod("p1", "dup").ok());
  // Both records share the slug, but only the first one's file is deleted: one.jar goes and
  // two.jar stays on disk without a record.
  EXPECT_FALSE(stdfs::exists(mods / "one.jar"));
  EXPECT_TRUE(stdfs::exists(mods / "two.jar"));
  auto left = get_profile_custom_mods("p1");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].slug, "keep");
  // Its JAR already gone: the record still goes.
  stdfs::remove(mods / "keep.jar");
  EXPECT_TRUE(remove_custom_mod("p1", "keep").ok());
  EXPECT_TRUE(get_profile_custom_mods("p1").empty());
  // A record whose file name leaves the folder removes no file.
  write_file(world.profile_dir("p1") / "mods.json", file_of({entry("sly", "../mods.json.bak")}));
  // Seen from the mods folder, "../mods.json.bak" resolves to exactly this file, so it would
  // vanish if the recorded name were followed.
  write_file(world.profile_dir("p1") / "mods.json.bak", "precious");
  EXPECT_TRUE(remove_custom_mod("p1", "sly").ok());
  EXPECT_EQ(read_file(world.profile_dir("p1") / "mods.json.bak"), "precious");
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(mods)) names.push_back(e.path().filename().string());
  // two.jar remains from the "dup" removal above. A removed JAR parked under another name would
  // show up here as an extra entry.
  EXPECT_EQ(names, std::vector<std::string>{"two.jar"});  // nothing left beside
}

// When the new list cannot be saved, the JAR is put back and the records stay as they were.
// (The write is made to fail with a file size limit, which holds for root too.)
TEST(CustomModRemoval, AFailedSaveRestoresTheJar) {
  ModrinthWorld world;
  const auto dir = world.profile_dir("p1");
  write_file(dir / "mods.json", file_of({entry("m", "m.jar")}));
  write_file(dir / "mods" / "m.jar", "jar");
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Exceeding the size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Copying the old limits keeps the hard limit unchanged, so the soft limit can be raised again
  // afterwards.
  rlimit small = old;
  // Even the emptied list takes 23 bytes, so saving it cannot fit in 10. The limit covers the
  // whole process, which is why the fixture files are written before it is set.
  small.rlim_cur = 10;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto st = remove_custom_mod("p1", "m");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  // Asserted only after the limit and handler are back, because a failing ASSERT returns at once
  // and would leave later tests under the 10-byte limit.
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to write mods data: ", 0), 0u) << st.error();
  EXPECT_EQ(read_file(dir / "mods" / "m.jar"), "jar");
  EXPECT_EQ(get_profile_custom_mods("p1").size(), 1u);
}

// A mods folder that is a link is not entered: its file stays, the answer says why and the
// record is kept.
TEST(CustomModRemoval, ALinkedModsFolderIsNotEntered) {
  ModrinthWorld world;
  lib::Registry registry;
  bind(registry);
  testing::TempDir outside;
  // The outside file has the same name as the record's JAR, so following the link would find
  // something to delete.
  test::plant_files(outside.path(), {{"m.jar", "their jar"}});
  write_file(world.profile_dir("p1") / "mods.json", file_of({entry("m", "m.jar")}));
  test::plant_folder_link(outside.path(), world.mods_dir("p1"));
  const auto before = test::tree_picture(outside.path());
  // Error 40 with this wording is Linux's ELOOP. The inner quotes belong to the expected JSON
  // string, and the x delimiter is needed because the text itself contains a parenthesis followed
  // by a quote.
  EXPECT_EQ(test::outcome(registry, "remove_custom_mod", R"({"profileId":"p1","slug":"m"})"),
            std::make_pair(false, std::string(R"x("Failed to remove mod file: Too many levels of symbolic links (os error 40)")x")));
  EXPECT_EQ(test::tree_picture(outside.path()), before);
  EXPECT_EQ(get_profile_custom_mods("p1").size(), 1u);
}

// The list the mod manager shows follows the files: a record whose JAR the player deleted by
// hand is left out (so the mod no longer shows as installed), a disabled JAR still counts, and
// neither a link in the JAR's place nor a mods folder that is a link does.
TEST(CustomModListing, ListsOnlyTheRecordsWhoseFileIsThere) {
  ModrinthWorld world;
  lib::Registry registry;
  bind(registry);
  const auto mods = world.mods_dir("p1");
  write_file(world.profile_dir("p1") / "mods.json",
             file_of({entry("kept", "kept.jar"), entry("gone", "gone.jar"), entry("off", "off.jar"),
                      entry("linked", "linked.jar")}));
  // off.jar exists only under its disabled name, while its record still says off.jar.
  for (const char* name : {"kept.jar", "gone.jar", "off.jar.disabled"}) write_file(mods / name, "jar");
  testing::TempDir outside;
  test::plant_files(outside.path(), {{"linked.jar", "jar"}, {"kept.jar", "jar"}});
  // The link's target exists, so the record is left out for being a link and not for being broken.
  stdfs::create_symlink(outside.path() / "linked.jar", mods / "linked.jar");
  auto slugs = [&](const std::string& profile) {
    auto a = test::call(registry, "get_profile_custom_mods", R"({"profileId":")" + profile + R"("})");
    // EXPECT is used because ASSERT needs a void function, and this lambda returns the slugs.
    EXPECT_TRUE(a.ok) << a.json;
    std::vector<std::string> out;
    for (const auto& m : nlohmann::json::parse(a.json)) out.push_back(m["slug"]);
    return out;
  };
  EXPECT_EQ(slugs("p1"), (std::vector<std::string>{"kept", "gone", "off"}));
  stdfs::remove(mods / "gone.jar");  // by hand
  EXPECT_EQ(slugs("p1"), (std::vector<std::string>{"kept", "off"}));
  // The direct call returns all four records, so the filtering by files happens in the command and
  // not in the stored list.
  EXPECT_EQ(get_profile_custom_mods("p1").size(), 4u);  // the file itself is not rewritten by a read

  write_file(world.profile_dir("p2") / "mods.json", file_of({entry("kept", "kept.jar")}));
  // The outside folder holds a real kept.jar, so the empty answer can only come from refusing the
  // linked folder.
  test::plant_folder_link(outside.path(), world.mods_dir("p2"));
  EXPECT_TRUE(slugs("p2").empty());
}

TEST(CustomModPresence, FileNamesMatchTheSlugInItsForms) {
  ModrinthWorld world;
  const auto mods = world.mods_dir("p1");
  EXPECT_FALSE(is_mod_installed(mods, "fabric-api"));  // no folder
  for (const std::string name : {"fabric_api-0.92.2.jar", "Sodium-Extra-0.5.JAR", "lithium.jar.disabled", "notes.txt"})
    write_file(mods / name, "x");
  struct Case {
    std::string slug;
    bool found;
  };
  // Case is ignored and hyphen equals underscore, so "FABRIC_API" finds fabric_api-0.92.2.jar. The
  // start of a name is enough: "sodium" finds Sodium-Extra-0.5.JAR. Unlike in the listing, a
  // disabled JAR does not count here, so "lithium" is not found.
  const Case cases[] = {{"fabric-api", true}, {"FABRIC_API", true}, {"sodium", true}, {"sodium_extra", true},
                        {"lithium", false},   {"notes", false},     {"", true}};
  for (const auto& c : cases) EXPECT_EQ(is_mod_installed(mods, c.slug), c.found) << c.slug;
}

}  // namespace
}  // namespace corvalith::commands::mods
