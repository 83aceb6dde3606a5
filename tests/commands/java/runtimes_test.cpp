/*
 * Checks how the launcher finds its bundled runtimes, what a check reports and how the release
 * archives are named. The tests that touch the disk make a Home first, so the lookups see only a
 * temporary launcher folder, and then place files in it by hand. No runtime is started: empty
 * files stand for the executables.
 */
#include "commands/java/runtimes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/log_capture.h"
#include "java_fixtures.h"

namespace corvalith::commands::java {
namespace {

using test::java::Home;
using test::java::write_file;

TEST(JavaRuntimes, NothingInstalledGivesTheFixedVersionsAndNoPaths) {
  Home home;
  struct Row {
    Runtime r;
    const char* json;
  } rows[] = {
      {Runtime::Java27, R"({"installed":false,"path":null,"version":"27+9-ea","majorVersion":27})"},
      {Runtime::Java8, R"({"installed":false,"path":null,"version":"8u492-b09","majorVersion":8})"},
      {Runtime::NeoForgeJdk, R"({"installed":false,"path":null,"version":"25.0.3+9","majorVersion":25})"},
      {Runtime::NeoForgeJdk21, R"({"installed":false,"path":null,"version":"21.0.11+10","majorVersion":21})"},
  };
  for (const auto& row : rows) {
    // The whole JSON text is compared, so the order of the keys and the explicit null for the path
    // count as well as the values.
    EXPECT_EQ(to_json(check_bundled(row.r)).dump(), row.json);
    EXPECT_FALSE(bundled_path(row.r).has_value());
  }
  // Home only names this folder and does not create it, so if it existed here, one of the lookups
  // above would have made it.
  EXPECT_FALSE(std::filesystem::exists(home.launcher())) << "checks create nothing";
}

TEST(JavaRuntimes, OnlyTheFixedReleaseFolderCounts) {
  Home home;
  // Another build of Java 8 in its folder is not the launcher's runtime.
  write_file(home.launcher() / "java8" / "jdk8u482-b08-jre" / "bin" / "java", "", 0755);
  EXPECT_FALSE(check_bundled(Runtime::Java8).installed);

  const auto exe = home.launcher() / "java8" / "jdk8u492-b09-jre" / "bin" / "java";
  write_file(exe, "", 0755);
  auto s = check_bundled(Runtime::Java8);
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.path, exe.string());
  EXPECT_EQ(get_bundled_java_8_path(), exe.string());
  EXPECT_EQ(default_executable(Runtime::Java8), exe);

  // A folder named like the executable counts too: only presence is looked at.
  std::filesystem::create_directories(home.launcher() / "java_jdk" / "jdk-25.0.3+9" / "bin" / "java");
  EXPECT_TRUE(check_bundled(Runtime::NeoForgeJdk).installed);
}

TEST(JavaRuntimes, Java27CheckRemovesTheOldJava21Once) {
  Home home;
  const auto old = home.launcher() / "java" / "jdk-21.0.9+10-jre";
  write_file(old / "bin" / "java", "", 0755);
  write_file(home.launcher() / "java" / "keep.txt", "x");

  // This has to come before check_bundled, which removes the old folder and would leave nothing to
  // prove here.
  EXPECT_FALSE(get_bundled_java_path().has_value());
  EXPECT_TRUE(std::filesystem::exists(old)) << "the path operation never migrates";

  test::LogCapture logs;
  EXPECT_FALSE(check_bundled(Runtime::Java27).installed);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(home.launcher() / "java" / "keep.txt"));
  (void)check_bundled(Runtime::Java27);
  // Two checks but one log line: the second finds no old folder left to remove.
  EXPECT_EQ(logs.matching("Migrating from Java 21 to 27: removing old bundled Java").size(), 1u);
}

TEST(JavaRuntimes, ArchiveNamesFollowThePlatformBuilds) {
  auto linux_profile = platform::current_profile();
  // The "+" of a version is written differently in each part: 27+9 is "27%2B9" in the release tag
  // and "27_9" in the file name.
  EXPECT_EQ(archive_service_path(Runtime::Java27, linux_profile),
            "/adoptium/temurin27-binaries/releases/download/jdk-27%2B9-ea-beta/"
            "OpenJDK-jre_x64_linux_hotspot_27_9-ea.tar.gz");
  EXPECT_EQ(archive_file_name(Runtime::NeoForgeJdk21, linux_profile),
            "OpenJDK21U-jdk_x64_linux_hotspot_21.0.11_10.tar.gz");

  const auto win = platform::windows_profile();
  // Java 8 has no "+" to encode, but its file name drops the dash of the tag: 8u492-b09 becomes
  // 8u492b09.
  EXPECT_EQ(archive_service_path(Runtime::Java8, win),
            "/adoptium/temurin8-binaries/releases/download/jdk8u492-b09/"
            "OpenJDK8U-jre_x64_windows_hotspot_8u492b09.zip");
  EXPECT_EQ(archive_service_path(Runtime::NeoForgeJdk, win),
            "/adoptium/temurin25-binaries/releases/download/jdk-25.0.3%2B9/"
            "OpenJDK25U-jdk_x64_windows_hotspot_25.0.3_9.zip");
}

}  // namespace
}  // namespace corvalith::commands::java
