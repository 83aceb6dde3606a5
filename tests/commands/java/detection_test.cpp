/*
 * Checks how installed Javas are found and described. `describe_java_binary` runs a program and
 * reads its version answer, `parse_version_answer` does the reading on plain text, and
 * `find_java_installations` goes through the PATH and the given folders, drops doubles, sorts the
 * rest and remembers answers between calls. Most Javas here are shell scripts that print a chosen
 * answer; two tests need Debian's OpenJDK 17 on the machine. JavaSearch replaces the PATH so that
 * the machine's own Java stays out of the results.
 */
#include "commands/java/detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "java_fixtures.h"

namespace corvalith::commands::java {
namespace {

namespace stdfs = std::filesystem;
using test::java::kDebianJava;
using test::java::write_fake_java;
using test::java::write_file;

// `err` is the text the fake Java prints. An empty `version` means that no description may come
// back, and the other expected fields are then not looked at.
struct AnswerRow {
  std::string name;
  std::string err;
  std::optional<std::string> version;
  uint32_t major;
  std::string vendor;
};

// The version is the quoted text after the word `version`, so rows lacking the word or either
// quote give nothing. The lower-case `openjdk` of a first line does not settle the vendor: the
// `zulu` row is still Azul Zulu. In `zulu openjdk` both names stand on the second line and OpenJDK
// wins. `25-ea` is not a plain number, so its major version is 0.
const std::vector<AnswerRow> kAnswers = {
    {"8", "java version \"1.8.0_301\"\nJava(TM) SE Runtime Environment (build 1.8.0_301-b09)\nJava HotSpot(TM) 64-Bit Server VM\n",
     "1.8.0_301", 8, "Java"},
    {"21", "openjdk version \"21.0.5\" 2024-10-15 LTS\nOpenJDK Runtime Environment Temurin-21.0.5+11 (build 21.0.5+11-LTS)\n",
     "21.0.5", 21, "OpenJDK"},
    {"25-ea", "openjdk version \"25-ea\" 2025-09-16\nOpenJDK Runtime Environment (build 25-ea+3-1)\n", "25-ea", 0,
     "OpenJDK"},
    {"one line", "java version \"17.0.8\"\n", "17.0.8", 17, "Java"},
    {"crlf", "java version \"11.0.2\"\r\nOracle GraalVM build\r\n", "11.0.2", 11, "Oracle"},
    {"graal", "openjdk version \"21\" 2023-09-19\nGraalVM Runtime Environment (build 21+35-jvmci)\n", "21", 21,
     "GraalVM"},
    {"zulu", "openjdk version \"17.0.9\"\nZulu17.46+19-CA (build 17.0.9+8-LTS)\n", "17.0.9", 17, "Azul Zulu"},
    {"corretto", "java version \"17.0.9\"\nCorretto-17.0.9.8.1 (build 17.0.9+8-LTS)\n", "17.0.9", 17,
     "Amazon Corretto"},
    {"microsoft", "java version \"17\"\nMicrosoft build\n", "17", 17, "Microsoft"},
    {"zulu openjdk", "openjdk version \"17\"\nOpenJDK Runtime Environment Zulu17\n", "17", 17, "OpenJDK"},
    {"no version word", "something \"1.2\"\nelse\n", std::nullopt, 0, ""},
    {"no quotes", "java version 17\n", std::nullopt, 0, ""},
    {"one quote", "java version \"17\n", std::nullopt, 0, ""},
};

TEST(JavaDetection, VersionAnswersFromFakeJavas) {
  testing::TempDir dir;
  for (const auto& row : kAnswers) {
    // Some row names hold a space, as in `one line/bin/java`, so the path must reach the process
    // whole and not be split as a shell would do.
    const auto exe = dir.path() / row.name / "bin" / "java";
    write_fake_java(exe, row.err, row.name == "8" ? 1 : 0);
    auto got = describe_java_binary(exe.string());
    ASSERT_EQ(got.has_value(), row.version.has_value()) << row.name;
    // Rows without a version end here; reading `*row.version` below would be undefined for them.
    if (!got) continue;
    EXPECT_EQ(got->path, exe.string());
    EXPECT_EQ(got->version, *row.version) << row.name;
    EXPECT_EQ(got->major_version, row.major) << row.name;
    EXPECT_EQ(got->vendor, row.vendor) << row.name;
    EXPECT_EQ(got->display_name, row.vendor + " " + *row.version) << row.name;
  }
}

TEST(JavaDetection, DebiansOpenJdk17) {
  auto got = describe_java_binary(kDebianJava);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->major_version, 17u);
  // Only the beginning is compared, so an update of the Debian package does not break the test.
  EXPECT_EQ(got->version.rfind("17.", 0), 0u) << got->version;
  EXPECT_EQ(got->vendor, "OpenJDK");
  // Doubled braces are literal braces to fmt. Comparing the dumped text also fixes the order of
  // the keys.
  EXPECT_EQ(to_json(*got).dump(),
            fmt::format(R"({{"path":"{}","version":"{}","majorVersion":17,"vendor":"OpenJDK","displayName":"OpenJDK {}"}})",
                        kDebianJava, got->version, got->version));
}

TEST(JavaDetection, TheJavaOptionVariablesDoNotHideDebiansOpenJdk17) {
  // Each variable makes the JVM print "Picked up ..." before its answer; one that it cannot
  // start with would make it fail outright.
  for (const char* name : {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"}) {
    SCOPED_TRACE(name);
    testing::ScopedEnv set(name, "-Xmx256m -Dcorvalith.test=1");
    auto got = describe_java_binary(kDebianJava);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->major_version, 17u);
    EXPECT_EQ(got->vendor, "OpenJDK");
  }
  // A JVM given this option refuses to start, so an answer can come only if the child runs without
  // the variable.
  testing::ScopedEnv broken("JAVA_TOOL_OPTIONS", "-XX:ThisOptionDoesNotExist");
  EXPECT_TRUE(describe_java_binary(kDebianJava).has_value());
}

TEST(JavaDetection, PickedUpNotesAreNotTheAnswer) {
  // The first note is a trap: it holds the word `version` and a quoted `x`, and would be read as
  // version x if notes were not passed over. With nothing but notes, as in the last check, there
  // is no answer.
  const std::string answer =
      "Picked up _JAVA_OPTIONS: -Dawt.useSystemAAFontSettings=on -Dversion=\"x\"\n"
      "NOTE: Picked up JDK_JAVA_OPTIONS: -Xmx1g\n"
      "Picked up JAVA_TOOL_OPTIONS: -Dfile.encoding=UTF-8\n"
      "openjdk version \"17.0.13\" 2024-10-15\nOpenJDK Runtime Environment (build 17.0.13+11-Debian-2deb12u1)\n";
  auto got = parse_version_answer("/usr/bin/java", answer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->version, "17.0.13");
  EXPECT_EQ(got->vendor, "OpenJDK");
  EXPECT_FALSE(parse_version_answer("java", "Picked up _JAVA_OPTIONS: -Dversion=\"1\"\n").has_value());
}

TEST(JavaDetection, MajorVersionsAndVendors) {
  // A leading `1.` passes the choice to the second number, so 1.8.0_301 is 8, but a bare `1` stays
  // 1. `1.` has no second number and gives 0. 99999999999 is above the 32-bit maximum of
  // 4294967295 and also gives 0 instead of a wrapped number.
  for (auto [v, major] : std::vector<std::pair<std::string, uint32_t>>{
           {"1.8.0_301", 8}, {"17.0.8", 17}, {"21", 21}, {"1", 1}, {"25-ea", 0}, {"+9.1", 9}, {"", 0}, {"1.", 0},
           {"99999999999", 0}}) {
    EXPECT_EQ(major_of(v), major) << v;
  }
  // With several known names in the text, the order of the vendor table decides. A text with none
  // of them falls back to `Java`.
  EXPECT_EQ(vendor_of("OpenJDK Runtime Environment Microsoft-8035246"), "OpenJDK");
  EXPECT_EQ(vendor_of("GraalVM by Oracle"), "Oracle");  // the Oracle row comes first
  EXPECT_EQ(vendor_of("IBM Semeru"), "Java");
}

TEST(JavaDetection, AHungJavaIsStoppedAtTheLimit) {
  testing::TempDir dir;
  const auto exe = dir.path() / "bin" / "java";
  // The answer is printed before the wait, yet a Java that does not end in time counts as none.
  // `exec` puts `sleep` in place of the shell, so stopping the process leaves no child behind that
  // keeps its output open.
  write_file(exe, "#!/bin/sh\necho 'java version \"17\"' >&2\nexec /bin/sleep 30\n", 0755);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(describe_java_binary(exe.string(), std::chrono::milliseconds(300)).has_value());
  // 10 seconds lies well above the 300 ms limit and well below the 30 second sleep, so a slow
  // machine passes and a missing stop does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A PATH holding only a fake `java` (or nothing) and JVM folders made in the test.
class JavaSearch : public ::testing::Test {
 protected:
  // The PATH is replaced, not extended. That is why the fake scripts name `/bin/sh` and
  // `/bin/sleep` in full.
  JavaSearch() : path_env_("PATH", (dir_.path() / "path").string()) { stdfs::create_directories(dir_.path() / "path"); }
  stdfs::path folder(const std::string& name) const { return dir_.path() / name; }
  void path_java(const std::string& err) { write_fake_java(dir_.path() / "path" / "java", err); }

  // `dir_` must be declared before `path_env_`: members are built in this order, and the PATH
  // value is made from the folder's path.
  testing::TempDir dir_;
  testing::ScopedEnv path_env_;
};

TEST_F(JavaSearch, NothingFound) {
  // A folder that does not exist is passed over without an error, as is a PATH without a `java`.
  EXPECT_TRUE(find_java_installations({folder("jvm"), folder("missing")}).empty());
}

TEST_F(JavaSearch, SortedByMajorWithThePathJavaFirstAmongEquals) {
  path_java("java version \"1.8.0_301\"\nJava(TM) SE Runtime Environment\n");
  write_fake_java(folder("jvm") / "temurin-21" / "bin" / "java", "openjdk version \"21.0.5\"\nOpenJDK Temurin\n");
  write_fake_java(folder("jvm") / "temurin-17" / "bin" / "java", "openjdk version \"17.0.8\"\nOpenJDK Temurin\n");
  write_fake_java(folder("opt") / "oracle-8" / "bin" / "java", "java version \"1.8.0_401\"\nOracle\n");
  write_fake_java(folder("opt") / "early" / "bin" / "java", "openjdk version \"25-ea\"\nOpenJDK\n");
  // A plain file and a folder without `bin/java` lie among the installations and must not show up
  // or stop the search.
  write_file(folder("opt") / "plain-file", "x");
  stdfs::create_directories(folder("opt") / "no-bin");

  auto found = find_java_installations({folder("jvm"), folder("usr-java"), folder("opt")});
  std::vector<std::string> got;
  for (const auto& j : found) got.push_back(j.display_name);
  // The majors run 21, 17, 8, 8, 0. The early build comes last because `25-ea` counts as 0, and of
  // the two 8s the one from the PATH goes first, marked `(System)`.
  EXPECT_EQ(got, (std::vector<std::string>{"OpenJDK 21.0.5", "OpenJDK 17.0.8", "Java 1.8.0_301 (System)",
                                           "Oracle 1.8.0_401", "OpenJDK 25-ea"}));
  // The PATH entry keeps the bare command as its path, not the file it was found in.
  EXPECT_EQ(found[2].path, "java");
}

TEST_F(JavaSearch, OneInstallationReachedThroughLinksIsListedOnce) {
  const auto real = folder("jvm") / "java-17-openjdk-amd64";
  write_fake_java(real / "bin" / "java", "openjdk version \"17.0.8\"\nOpenJDK Runtime Environment\n");
  stdfs::create_directory_symlink(real, folder("jvm") / "default-java");
  // The same file can now be reached in three ways: directly, through `default-java` and through
  // the PATH. The PATH entry is the one kept. `other-17` has the same major version but is a file
  // of its own, so it stays.
  stdfs::create_symlink(real / "bin" / "java", dir_.path() / "path" / "java");
  write_fake_java(folder("jvm") / "other-17" / "bin" / "java", "openjdk version \"17.0.9\"\nOpenJDK\n");

  auto found = find_java_installations({folder("jvm")});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "java");
  EXPECT_EQ(found[1].path, (folder("jvm") / "other-17" / "bin" / "java").string());
}

// A fake `java` that notes each run in `runs` before it answers.
void write_counting_java(const stdfs::path& exe, const stdfs::path& runs, const std::string& version) {
  // The run is noted before the answer is printed, and `>>` adds to the file, so its line count is
  // the number of runs so far.
  write_file(exe,
             "#!/bin/sh\necho run >> '" + runs.string() + "'\necho 'openjdk version \"" + version +
                 "\"' >&2\necho 'OpenJDK Runtime Environment' >&2\n",
             0755);
}

// A file that was never made counts as 0 lines, since the read fails at once.
size_t lines_in(const stdfs::path& p) {
  std::ifstream in(p);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

TEST_F(JavaSearch, EachJavaIsAskedOnceUntilItsFileChanges) {
  const auto exe = folder("jvm") / "temurin-21" / "bin" / "java";
  const auto runs = dir_.path() / "runs";
  const auto path_runs = dir_.path() / "path-runs";
  write_counting_java(exe, runs, "21.0.5");
  write_counting_java(dir_.path() / "path" / "java", path_runs, "17.0.8");

  // Both searches must give equal results while each script has run once, so the second is
  // answered from memory, for the PATH Java as well.
  auto first = find_java_installations({folder("jvm")});
  auto second = find_java_installations({folder("jvm")});
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(to_json(second[0]), to_json(first[0]));
  EXPECT_EQ(to_json(second[1]), to_json(first[1]));
  EXPECT_EQ(second[1].display_name, "OpenJDK 17.0.8 (System)");
  EXPECT_EQ(lines_in(runs), 1u);
  EXPECT_EQ(lines_in(path_runs), 1u);

  // An upgrade in place: another size and modification time.
  write_counting_java(exe, runs, "21.0.6-ea");
  auto third = find_java_installations({folder("jvm")});
  EXPECT_EQ(lines_in(runs), 2u);
  EXPECT_EQ(lines_in(path_runs), 1u);
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0].version, "21.0.6-ea");

  // The same size: only the modification time tells.
  write_counting_java(exe, runs, "21.0.7-ea");
  const auto stamp = stdfs::last_write_time(exe);
  // Two quick writes can get the same time stamp, and the size is equal here, so the time is moved
  // on by five seconds to make the change certain to show.
  stdfs::last_write_time(exe, stamp + std::chrono::seconds(5));
  EXPECT_EQ(find_java_installations({folder("jvm")})[0].version, "21.0.7-ea");
  EXPECT_EQ(lines_in(runs), 3u);
}

TEST_F(JavaSearch, AJavaThatGaveNoAnswerInTimeIsAskedAgain) {
  const auto exe = folder("jvm") / "slow" / "bin" / "java";
  const auto runs = dir_.path() / "runs";
  write_file(exe, "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec /bin/sleep 30\n", 0755);
  // The 2000 ms leave the shell time to note its run before it is stopped. Two runs after two
  // searches show that a timeout is not remembered, so a Java that was slow once can still be
  // found later.
  EXPECT_TRUE(find_java_installations({folder("jvm")}, std::chrono::milliseconds(2000)).empty());
  EXPECT_TRUE(find_java_installations({folder("jvm")}, std::chrono::milliseconds(2000)).empty());
  EXPECT_EQ(lines_in(runs), 2u);
}

// The steps lie at 1.17 for Java 16, 1.18 for 17, 1.20.5 for 21 and 26 for 25; the pair 1.20.4 and
// 1.20.5 shows that the third number counts. A suffix such as `-pre1` does not disturb it. Text
// that gives no usable numbers, such as `24w14a`, `1.x.5` or an empty string, falls back to 8.
TEST(JavaRequiredVersion, Thresholds) {
  for (auto [mc, java] : std::vector<std::pair<std::string, uint32_t>>{
           {"1.8.9", 8},       {"1.12.2", 8},  {"1.16.5", 8},  {"1.17", 16},       {"1.17.1", 16},
           {"1.18.2", 17},     {"1.20", 17},   {"1.20.4", 17}, {"1.20.5", 21},     {"1.20.6", 21},
           {"1.21", 21},       {"1.21.11", 21}, {"1.20.5-pre1", 21}, {"25.1", 21}, {"26.1.2", 25},
           {"24w14a", 8},      {"1", 8},       {"", 8},        {"1.x.5", 8},       {"0.30", 21}}) {
    EXPECT_EQ(get_required_java_version(mc), java) << mc;
  }
}

}  // namespace
}  // namespace corvalith::commands::java
