#include "commands/java/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../support/fixture_server.h"
#include "../../support/log_capture.h"
#include "commands/java/detection.h"
#include "java_fixtures.h"
#include "test_env.h"

namespace corvalith::commands::java {
namespace {

namespace stdfs = std::filesystem;
using test::FixtureServer;
using test::Reply;
using test::java::Entry;
using test::java::Events;
using test::java::make_tar_gz;
using test::java::runtime_entries;
using test::java::sha256_hex;
using test::java::write_file;

// The release service and the maker's API on loopback, and a private launcher folder.
class JavaSetup : public ::testing::Test {
 protected:
  JavaSetup()
      : releases_env_("CORVALITH_JAVA_RUNTIMES_URL", server_.base_url()),
        api_env_("CORVALITH_API_URL", server_.base_url()) {
    server_.route("/api/exceptions", Reply::json("{}"));
    options_.clock.scale = 0;
  }

  static std::string decoded(std::string path) {
    for (size_t at; (at = path.find("%2B")) != std::string::npos;) path.replace(at, 3, "+");
    return path;
  }
  void serve(Runtime r, const std::string& archive, std::optional<std::string> digest_file = std::nullopt,
             Reply archive_reply = {}) {
    const std::string path = decoded(archive_service_path(r));
    archive_reply.body = archive;
    server_.route(path, archive_reply);
    if (!digest_file) digest_file = sha256_hex(archive) + "  " + archive_file_name(r) + "\n";
    server_.route(path + ".sha256.txt", Reply::ok(*digest_file, "text/plain"));
  }
  size_t archive_requests(Runtime r) { return server_.count(decoded(archive_service_path(r))); }

  // The report is posted in the background: wait for it while the loopback API still answers.
  std::string wait_for_report() {
    corvalith::testing::eventually([&] { return server_.count("/api/exceptions") > 0; });
    auto posted = server_.requests("/api/exceptions");
    return posted.empty() ? std::string() : posted.front().body;
  }

  stdfs::path launcher() const { return home_.launcher(); }

  test::java::Home home_;
  FixtureServer server_;
  testing::ScopedEnv releases_env_, api_env_;
  SetupOptions options_;
};

TEST_F(JavaSetup, InstallsFromTheReleaseServiceWithProgressInOrder) {
  serve(Runtime::Java27, make_tar_gz(runtime_entries("jdk-27+9-jre")));
  Events events;
  test::LogCapture logs;

  auto path = setup_bundled_runtime(Runtime::Java27, false, options_);
  ASSERT_TRUE(path.ok()) << path.error();
  const auto exe = launcher() / "java" / "jdk-27+9-jre" / "bin" / "java";
  EXPECT_EQ(*path, exe.string());
  EXPECT_EQ(get_bundled_java_path(), *path);
  EXPECT_EQ(check_bundled(Runtime::Java27).path, *path);
  EXPECT_FALSE(stdfs::exists(launcher() / "java.installing"));
  EXPECT_FALSE(stdfs::exists(launcher() / "java.backup"));
  EXPECT_FALSE(stdfs::exists(launcher() / "java" / archive_file_name(Runtime::Java27)));

  // The unpacked runtime runs: its bin/java execs Debian's Java.
  auto described = describe_java_binary(*path);
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->major_version, 17u);

  auto stages = events.stages();
  ASSERT_GE(stages.size(), 9u);
  EXPECT_EQ(stages.front(), "downloading:0");
  const std::vector<std::string> tail = {"downloading:100", "extracting:0", "extracting:25", "extracting:50",
                                         "extracting:75",   "extracting:100", "cleaning:90", "verifying:95",
                                         "complete:100"};
  EXPECT_EQ(std::vector<std::string>(stages.end() - 9, stages.end()), tail);
  auto all = events.all();
  for (const auto& e : all) {
    EXPECT_EQ(e.name, "java-setup-progress");
    EXPECT_EQ(e.payload["javaVersion"], "27");
  }
  EXPECT_EQ(all.front().text,
            R"({"status":"Downloading Java 27...","stage":"downloading","current":0,"total":100,"percentage":0.0,"javaVersion":"27"})");
  EXPECT_EQ(all.back().payload["status"], "Java 27 ready!");
  EXPECT_EQ(all[all.size() - 3].payload["status"], "Cleaning up...");
  EXPECT_EQ(all[all.size() - 2].payload["status"], "Verifying Java installation...");
  EXPECT_EQ(logs.matching("Java download complete: ").size(), 1u);
  EXPECT_EQ(server_.count("/api/exceptions"), 0u);
}

TEST_F(JavaSetup, NeoForgeJdkAnnouncesTheSkippedUnblockStep) {
  serve(Runtime::NeoForgeJdk21, make_tar_gz(runtime_entries("jdk-21.0.11+10")));
  Events events;
  test::LogCapture logs;
  ASSERT_TRUE(setup_bundled_runtime(Runtime::NeoForgeJdk21, false, options_).ok());
  auto stages = events.stages();
  auto at = std::find(stages.begin(), stages.end(), "unblocking:85");
  ASSERT_NE(at, stages.end());
  EXPECT_EQ(*(at - 1), "extracting:100");
  EXPECT_EQ(*(at + 1), "cleaning:90");
  EXPECT_EQ(events.all().back().payload["status"], "JDK 21 ready for NeoForge!");
  EXPECT_TRUE(logs.has("Unblock-File skipped"));
}

TEST_F(JavaSetup, PresentRuntimeIsAnsweredAtOnceUnlessForced) {
  serve(Runtime::Java8, make_tar_gz(runtime_entries("jdk8u492-b09-jre")));
  const auto runtime = launcher() / "java8";
  write_file(runtime / "jdk8u492-b09-jre" / "bin" / "java", "old", 0755);
  write_file(runtime / "jdk8u482-b08-jre" / "bin" / "java", "older release", 0755);
  // What an interrupted set-up left behind.
  write_file(launcher() / "java8.installing" / "junk", "x");
  write_file(launcher() / "java8.backup" / "junk", "x");

  {
    Events events;
    auto path = setup_bundled_runtime(Runtime::Java8, false, options_);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, (runtime / "jdk8u492-b09-jre" / "bin" / "java").string());
    EXPECT_TRUE(events.all().empty());
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(stdfs::exists(launcher() / "java8.installing" / "junk"));
  }

  Events events;
  auto path = setup_bundled_runtime(Runtime::Java8, true, options_);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (runtime / "jdk8u492-b09-jre" / "bin" / "java").string());
  EXPECT_EQ(events.all().back().payload["status"], "Java 8 ready!");
  // Replaced whole: the older release went with the backup.
  EXPECT_FALSE(stdfs::exists(runtime / "jdk8u482-b08-jre"));
  EXPECT_FALSE(stdfs::exists(launcher() / "java8.backup"));
  EXPECT_FALSE(stdfs::exists(launcher() / "java8.installing"));
  std::ifstream in(*path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), test::java::java_script());
}

TEST_F(JavaSetup, DigestMismatchIsRefusedAfterEveryAttemptAndReported) {
  const auto archive = make_tar_gz(runtime_entries("jdk-27+9-jre"));
  serve(Runtime::Java27, archive, sha256_hex("something else") + "  x.tar.gz\n");
  write_file(launcher() / "java" / "jdk-27+9-jre" / "bin" / "java", "old", 0755);

  auto got = setup_bundled_runtime(Runtime::Java27, true, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to download Java after multiple retries: SHA256 mismatch: expected " +
                                  sha256_hex("something else"),
                              0),
            0u)
      << got.error();
  EXPECT_NE(got.error().find(fmt::format("(downloaded {} bytes)", archive.size())), std::string::npos) << got.error();
  EXPECT_EQ(archive_requests(Runtime::Java27), 9u);
  // Nothing unpacked, the old runtime untouched.
  EXPECT_TRUE(stdfs::is_empty(launcher() / "java.installing"));
  EXPECT_EQ(get_bundled_java_path(), (launcher() / "java" / "jdk-27+9-jre" / "bin" / "java").string());

  const std::string report = wait_for_report();
  EXPECT_NE(report.find("\"component\":\"Java\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"action\":\"downloadJava\""), std::string::npos) << report;
}

TEST_F(JavaSetup, MissingOrMalformedDigestFailsBeforeTheArchiveIsFetched) {
  const std::string archive = make_tar_gz(runtime_entries("jdk8u492-b09-jre"));
  const std::string name = archive_file_name(Runtime::Java8);
  serve(Runtime::Java8, archive);
  server_.route(decoded(archive_service_path(Runtime::Java8)) + ".sha256.txt", Reply::status_only(404));
  auto got = setup_bundled_runtime(Runtime::Java8, false, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Failed to download Java 8 after multiple retries: Failed to download checksum for " + name +
                             ": HTTP error: 404 Not Found (downloaded 0 bytes)");
  EXPECT_EQ(archive_requests(Runtime::Java8), 0u);
  EXPECT_NE(wait_for_report().find("\"action\":\"downloadJava8\""), std::string::npos);

  serve(Runtime::Java8, archive, "not a digest\n");
  got = setup_bundled_runtime(Runtime::Java8, false, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Failed to download Java 8 after multiple retries: Invalid checksum file for " + name +
                             ": expected a SHA-256 digest of 64 hexadecimal digits (downloaded 0 bytes)");
  EXPECT_EQ(archive_requests(Runtime::Java8), 0u);
}

TEST_F(JavaSetup, CorruptArchiveFailsWithTheExtractionText) {
  std::string archive = make_tar_gz({{"jdk-27+9-jre/bin/java", Entry::File, std::string(300000, 'j'), 0755}});
  archive = archive.substr(0, archive.size() / 2);
  serve(Runtime::Java27, archive);
  auto got = setup_bundled_runtime(Runtime::Java27, false, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to read tar.gz archive: ", 0), 0u) << got.error();
  EXPECT_FALSE(stdfs::exists(launcher() / "java"));
  // The staging folder keeps the archive for a look; the next set-up clears it.
  EXPECT_TRUE(stdfs::exists(launcher() / "java.installing" / archive_file_name(Runtime::Java27)));
  EXPECT_EQ(server_.count("/api/exceptions"), 0u);
}

TEST_F(JavaSetup, EntryEscapingTheStagingFolderIsNotWritten) {
  auto entries = runtime_entries("jdk-27+9-jre");
  entries.push_back({"../../escaped-runtime-entry", Entry::File, "bad"});
  entries.push_back({"jdk-27+9-jre/lib/out", Entry::Symlink, "../../../java.backup"});
  serve(Runtime::Java27, make_tar_gz(entries));
  ASSERT_TRUE(setup_bundled_runtime(Runtime::Java27, false, options_).ok());
  EXPECT_FALSE(stdfs::exists(launcher().parent_path() / "escaped-runtime-entry"));
  EXPECT_FALSE(stdfs::exists(launcher() / "escaped-runtime-entry"));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(launcher() / "java" / "jdk-27+9-jre" / "lib" / "out")));
}

TEST_F(JavaSetup, ArchiveWithoutTheExecutableIsReportedAndLeavesTheOldRuntime) {
  serve(Runtime::Java27, make_tar_gz(runtime_entries("jdk-27+8-jre")));
  const auto old = launcher() / "java" / "jdk-27+9-jre" / "bin" / "java";
  write_file(old, "old", 0755);
  auto got = setup_bundled_runtime(Runtime::Java27, true, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Java installation failed: executable not found at " +
                             (launcher() / "java.installing" / "jdk-27+9-jre" / "bin" / "java").string());
  EXPECT_TRUE(stdfs::exists(old));
  EXPECT_NE(wait_for_report().find("\"action\":\"verifyJavaInstallation\""), std::string::npos);
}

TEST_F(JavaSetup, TwoSetUpsOfOneRuntimeDoNotShareTheStagingFolder) {
  Reply slow;
  slow.delay_headers = std::chrono::milliseconds(300);
  serve(Runtime::NeoForgeJdk, make_tar_gz(runtime_entries("jdk-25.0.3+9")), std::nullopt, slow);
  std::optional<Result<std::string>> a, b;
  std::thread first([&] { a = setup_bundled_runtime(Runtime::NeoForgeJdk, false, options_); });
  std::thread second([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b = setup_bundled_runtime(Runtime::NeoForgeJdk, false, options_);
  });
  first.join();
  second.join();
  ASSERT_TRUE(a->ok()) << a->error();
  ASSERT_TRUE(b->ok()) << b->error();
  EXPECT_EQ(**a, **b);
  EXPECT_EQ(archive_requests(Runtime::NeoForgeJdk), 1u) << "the second waited and found the runtime";
}

TEST(JavaSetupDigest, PublishedDigestFile) {
  const std::string hex(64, 'a');
  EXPECT_EQ(*parse_sha256_file(hex + "  OpenJDK.tar.gz\n"), hex);
  EXPECT_EQ(*parse_sha256_file("\n" + std::string(64, 'F')), std::string(64, 'f'));
  EXPECT_FALSE(parse_sha256_file("").ok());
  EXPECT_FALSE(parse_sha256_file(std::string(63, 'a')).ok());
  EXPECT_FALSE(parse_sha256_file(std::string(63, 'a') + "g").ok());
}

}  // namespace
}  // namespace corvalith::commands::java
