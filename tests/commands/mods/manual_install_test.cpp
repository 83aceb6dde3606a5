/*
 * Checks how a JAR picked from disk becomes a custom mod of a profile: its slug and name are read
 * from the file name, its bytes are copied into the profile's mods folder, and a record is
 * appended. The fixture puts source files in a "picked" folder beside the game directory, so the
 * source is a different file from the copy. Tests write a source, call install_manual_mod, then
 * compare the folder on disk with the records and listings. The refusal tests also check that
 * nothing was left behind.
 */
#include "commands/mods/manual_install.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/mods/mod_folders.h"
#include "modrinth_world.h"

namespace corvalith::commands::mods {
namespace {

using test::mods::make_jar;
using test::mods::ModrinthWorld;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

TEST(ManualModNames, SlugAndNameFromTheFileName) {
  struct Case {
    std::string file, slug, name;
  };
  // The name is cut at the first dash that starts a version part: "-0.5.8", "-beta2" and "-mc1.21"
  // all end it. "Iris 1.7.jar" has no such dash, so its slug is empty and its name is the whole
  // file name, extension included. Slugs are lower-cased beyond ASCII too and turn a space into a
  // dash, but the double dash in "a--b" stays.
  const Case cases[] = {
      {"sodium-fabric-0.5.8+mc1.20.1.jar", "sodium-fabric", "sodium-fabric"},
      {"Better Chat-beta2-1.0.jar", "better-chat", "Better Chat"},
      {"Iris 1.7.jar", "", "Iris 1.7.jar"},
      {"appleskin-fabric-mc1.21-3.0.5.jar", "appleskin-fabric", "appleskin-fabric"},
      {"Double.jar.jar", "double", "Double"},
      {"Ünïcode-Mod-1.jar", "ünïcode-mod", "Ünïcode-Mod"},
      {"a--b-1.jar", "a--b", "a--b"},
  };
  for (const auto& c : cases) {
    auto [slug, name] = manual_slug_and_name(c.file);
    EXPECT_EQ(slug, c.slug) << c.file;
    EXPECT_EQ(name, c.name) << c.file;
  }
}

class ManualInstall : public ::testing::Test {
 protected:
  stdfs::path src(const std::string& name) const { return world_.env().game_dir().parent_path() / "picked" / name; }
  // The content is a real JAR whatever the name, so a refusal of "noext" or "mod.zip" can only
  // come from the name.
  std::string jar_at(const std::string& name, size_t size = 3000) {
    auto jar = make_jar(name, size);
    write_file(src(name), jar.bytes);
    return jar.bytes;
  }
  ModrinthWorld world_;
};

TEST_F(ManualInstall, CopiesAJarAndAppendsItsRecord) {
  const std::string bytes = jar_at("sodium-fabric-0.5.8+mc1.20.1.jar");
  auto r = install_manual_mod("p1", src("sodium-fabric-0.5.8+mc1.20.1.jar").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->slug, "sodium-fabric");
  EXPECT_EQ(r->version, "manual");
  EXPECT_TRUE(r->is_manual);
  EXPECT_FALSE(r->modrinth_id);
  EXPECT_FALSE(r->icon_url);
  EXPECT_EQ(r->file_size, bytes.size());
  EXPECT_EQ(read_file(world_.mods_dir("p1") / "sodium-fabric-0.5.8+mc1.20.1.jar"), bytes);
  EXPECT_EQ(to_json(*r).dump().find(R"("modrinth_id":null,"icon_url":null)") != std::string::npos, true);

  // The same file again: the copy replaced, a second record with the same slug.
  ASSERT_TRUE(install_manual_mod("p1", src("sodium-fabric-0.5.8+mc1.20.1.jar").string()).ok());
  // Two records now share one file, because the copy has the same name. A single removal by slug
  // must therefore drop both records as well as the file.
  EXPECT_EQ(get_profile_custom_mods("p1").size(), 2u);
  EXPECT_EQ(get_profile_mod_files("p1"), std::vector<std::string>{"sodium-fabric-0.5.8+mc1.20.1.jar"});
  ASSERT_TRUE(remove_custom_mod("p1", "sodium-fabric").ok());
  EXPECT_TRUE(get_profile_custom_mods("p1").empty());
  EXPECT_TRUE(get_profile_mod_files("p1").empty());
}

TEST_F(ManualInstall, Refusals) {
  jar_at("mod.JAR");
  jar_at("mod.zip");
  jar_at("noext");
  jar_at(".jar");
  write_file(src("fake.jar"), std::string(4000, 'n'));  // a .jar name, not a ZIP archive
  // A folder and a pipe can both carry a .jar name. Opening a pipe for reading normally blocks
  // until a writer appears, so an install that did this would hang here instead of failing.
  stdfs::create_directories(src("folder.jar"));
  ::mkfifo(src("pipe.jar").c_str(), 0644);
  struct Case {
    std::string path, error;  // error: prefix
  };
  // Existence is checked before the extension: "missing.zip" is reported as missing, not as
  // unsupported. The extension is case-sensitive, and ".jar" alone counts as a name without one.
  // The last path ends in ".jar" as a std::string, but a C call would stop at the NUL and open the
  // existing "mod.JAR".
  const Case cases[] = {
      {src("missing.jar").string(), "Source file does not exist"},
      {src("missing.zip").string(), "Source file does not exist"},
      {src("mod.JAR").string(), "Only .jar files are supported"},
      {src("mod.zip").string(), "Only .jar files are supported"},
      {src("noext").string(), "Only .jar files are supported"},
      {src(".jar").string(), "Only .jar files are supported"},
      {src("fake.jar").string(), "Not a JAR file: "},
      {src("folder.jar").string(), "Failed to copy mod file: Is a directory"},
      {src("pipe.jar").string(), "Failed to copy mod file: not a regular file"},
      {src("mod.JAR").string() + std::string(1, '\0') + ".jar", "Refused source path: it holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto r = install_manual_mod("p1", c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.path;
  }
  // Nothing copied, nothing recorded, no temporary file left.
  std::error_code ec;
  // With an error code, is_empty returns false for an absent folder, so the second half covers an
  // install that never created it.
  EXPECT_TRUE(stdfs::is_empty(world_.mods_dir("p1"), ec) || !stdfs::exists(world_.mods_dir("p1")));
  EXPECT_TRUE(get_profile_custom_mods("p1").empty());

  jar_at("good.jar");
  // The source is valid here, which leaves the profile id as the only reason to refuse.
  EXPECT_EQ(install_manual_mod("..", src("good.jar").string()).error().rfind("Invalid profile id", 0), 0u);
}

// A link planted at the target is replaced, never written through.
TEST_F(ManualInstall, ALinkAtTheTargetIsNotFollowed) {
  const std::string bytes = jar_at("linked.jar");
  const auto outside = world_.env().game_dir().parent_path() / "outside.txt";
  write_file(outside, "keep me");
  stdfs::create_directories(world_.mods_dir("p1"));
  stdfs::create_symlink(outside, world_.mods_dir("p1") / "linked.jar");
  ASSERT_TRUE(install_manual_mod("p1", src("linked.jar").string()).ok());
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_FALSE(stdfs::is_symlink(world_.mods_dir("p1") / "linked.jar"));
  EXPECT_EQ(read_file(world_.mods_dir("p1") / "linked.jar"), bytes);
}

// A profile whose "mods" is a link elsewhere: the install refuses, nothing is written there.
TEST_F(ManualInstall, AModsFolderLinkedElsewhereIsNotWrittenInto) {
  jar_at("good.jar");
  const auto outside = world_.env().game_dir().parent_path() / "outside-mods";
  stdfs::create_directories(outside);
  stdfs::create_directories(world_.profile_dir("p1"));
  stdfs::create_directory_symlink(outside, world_.mods_dir("p1"));
  auto got = install_manual_mod("p1", src("good.jar").string());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to create mods directory: ", 0), 0u) << got.error();
  EXPECT_TRUE(stdfs::is_empty(outside));
}

}  // namespace
}  // namespace corvalith::commands::mods
