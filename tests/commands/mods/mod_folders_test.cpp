#include "commands/mods/mod_folders.h"

#include <gtest/gtest.h>

#include "modrinth_world.h"

namespace corvalith::commands::mods {
namespace {

using test::mods::ModrinthWorld;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

// Links planted in the data folders: a "mods" folder linked elsewhere is neither listed,
// cleared nor set aside, and a linked file inside is removed or moved as a link, its target
// untouched.
TEST(ModFolders, LinksAreNeverPassedThrough) {
  ModrinthWorld world;
  const auto outside = world.env().game_dir().parent_path() / "outside";
  for (const std::string name : {"precious.jar", "kept.jar.disabled"}) write_file(outside / name, "outside " + name);
  // The shared "mods" and profile p1's "mods" are links to the outside folder.
  stdfs::create_directories(world.env().game_dir());
  stdfs::create_directory_symlink(outside, world.env().game_dir() / "mods");
  stdfs::create_directories(world.profile_dir("p1"));
  stdfs::create_directory_symlink(outside, world.mods_dir("p1"));
  EXPECT_TRUE(get_installed_mods().empty());
  EXPECT_TRUE(get_profile_mod_files("p1").empty());
  clear_mods();
  clear_profile_mods("p1");
  auto aside = set_aside_profile_mods("p1");
  ASSERT_TRUE(aside.ok()) << aside.error();
  EXPECT_FALSE(aside->has_value());
  EXPECT_EQ(read_file(outside / "precious.jar"), "outside precious.jar");
  EXPECT_EQ(read_file(outside / "kept.jar.disabled"), "outside kept.jar.disabled");

  // p2's own mods folder holds a link to an outside file: the link goes, the file stays.
  const auto mods = world.mods_dir("p2");
  write_file(mods / "own.jar", "own");
  stdfs::create_symlink(outside / "precious.jar", mods / "linked.jar");
  auto moved = set_aside_profile_mods("p2");
  ASSERT_TRUE(moved.ok() && moved->has_value()) << (moved.ok() ? "" : moved.error());
  EXPECT_TRUE(stdfs::is_symlink(stdfs::path(**moved) / "linked.jar"));
  write_file(mods / "again.jar", "again");
  stdfs::create_symlink(outside / "precious.jar", mods / "linked.jar");
  clear_profile_mods("p2");
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(mods / "linked.jar")));
  EXPECT_FALSE(stdfs::exists(mods / "again.jar"));
  EXPECT_EQ(read_file(outside / "precious.jar"), "outside precious.jar");
}

TEST(ModFolders, ListAndClearByName) {
  ModrinthWorld world;
  const auto shared = world.env().game_dir() / "mods";
  const auto mods = world.mods_dir("p1");
  for (const auto& dir : {shared, mods})
    for (const std::string name : {"a.jar", "b.jar.disabled", "c.JAR", "notes.txt"}) write_file(dir / name, "x");
  stdfs::create_directories(shared / "extra.jar");
  write_file(shared / "extra.jar" / "inner.jar", "x");

  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(get_installed_mods()), (std::vector<std::string>{"a.jar", "extra.jar"}));
  EXPECT_EQ(sorted(get_profile_mod_files("p1")), (std::vector<std::string>{"a.jar", "b.jar.disabled"}));

  clear_mods();
  EXPECT_FALSE(stdfs::exists(shared / "a.jar"));
  EXPECT_TRUE(stdfs::exists(shared / "b.jar.disabled"));
  EXPECT_TRUE(stdfs::exists(shared / "c.JAR"));
  EXPECT_TRUE(stdfs::exists(shared / "extra.jar" / "inner.jar"));  // never entered

  clear_profile_mods("p1");
  EXPECT_EQ(sorted(get_profile_mod_files("p1")), std::vector<std::string>{});
  EXPECT_TRUE(stdfs::exists(mods / "c.JAR"));
  EXPECT_TRUE(stdfs::exists(mods / "notes.txt"));

  // A profile without a mods folder, and ids that name no profile folder.
  for (const std::string id : {"none", "..", "a\\b", ""}) {
    EXPECT_TRUE(get_profile_mod_files(id).empty()) << id;
    clear_profile_mods(id);
  }
  EXPECT_TRUE(stdfs::exists(shared / "b.jar.disabled"));
}

// Replacing a profile's mods keeps the player's files: they move into a dated folder beside
// "mods", and only what clear_profile_mods would delete moves.
TEST(ModFolders, SetAsideMovesTheModFilesIntoADatedFolder) {
  ModrinthWorld world;
  const auto mods = world.mods_dir("p1");
  for (const std::string name : {"a.jar", "b.jar.disabled", "c.JAR", "notes.txt"})
    write_file(mods / name, "bytes of " + name);
  stdfs::create_directories(mods / "folder.jar");

  auto first = set_aside_profile_mods("p1");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->has_value());
  const stdfs::path aside(**first);
  EXPECT_EQ(aside.parent_path(), world.profile_dir("p1"));
  EXPECT_EQ(aside.filename().string().rfind("mods-replaced-", 0), 0u) << aside;
  EXPECT_EQ(read_file(aside / "a.jar"), "bytes of a.jar");
  EXPECT_EQ(read_file(aside / "b.jar.disabled"), "bytes of b.jar.disabled");
  EXPECT_EQ(get_profile_mod_files("p1"), std::vector<std::string>{"folder.jar"});  // a folder stays
  for (const std::string left : {"c.JAR", "notes.txt", "folder.jar"})
    EXPECT_TRUE(stdfs::exists(mods / left)) << left;

  // Nothing left to move: no folder. Again within the same second: a folder of its own.
  auto none = set_aside_profile_mods("p1");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  write_file(mods / "a.jar", "the second a.jar");
  auto second = set_aside_profile_mods("p1");
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_NE(stdfs::path(**second), aside);
  EXPECT_EQ(read_file(aside / "a.jar"), "bytes of a.jar");
  EXPECT_EQ(read_file(stdfs::path(**second) / "a.jar"), "the second a.jar");

  auto none_there = set_aside_profile_mods("fresh");
  ASSERT_TRUE(none_there.ok());
  EXPECT_FALSE(none_there->has_value());
  EXPECT_FALSE(stdfs::exists(world.profile_dir("fresh")));
  for (const std::string id : {"..", "a/b", ""})
    EXPECT_FALSE(set_aside_profile_mods(id).ok()) << id;
}

}  // namespace
}  // namespace corvalith::commands::mods
