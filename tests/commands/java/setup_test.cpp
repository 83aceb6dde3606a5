/*
 * Runs whole runtime set-ups against a loopback server: an archive is downloaded, checked against
 * a digest, unpacked into a staging folder, verified there and put in the place of the old
 * runtime. A test first routes the replies and sets the digest, then calls setup_bundled_runtime
 * and looks at the returned path or error, the recorded events, the request counts and the folders
 * left on disk. The test of the thread pool goes through the dispatcher instead, where Calls
 * gathers the answers; it hands its options over through set_command_setup_options and has to
 * reset them before its locals go away.
 */
#include "commands/java/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../support/fixture_server.h"
#include "../../support/log_capture.h"
#include "app/bindings.h"
#include "commands/java/detection.h"
#include "lib/dispatcher.h"
#include "java_fixtures.h"
#include "test_env.h"
#include "test_paths.h"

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
  // Both addresses lead to the same server, so downloads and failure reports are counted in one
  // request log.
  JavaSetup()
      : releases_env_("CORVALITH_JAVA_RUNTIMES_URL", server_.base_url()),
        api_env_("CORVALITH_API_URL", server_.base_url()) {
    server_.route("/api/exceptions", Reply::json("{}"));
    options_.clock.scale = 0;
  }

  // Routes and request counts use the decoded path, while archive_service_path gives the encoded
  // one: "jdk-27%2B9-ea-beta" becomes "jdk-27+9-ea-beta". The loop ends because each pass removes
  // one "%2B" and the "+" put in its place cannot form another.
  static std::string decoded(std::string path) {
    for (size_t at; (at = path.find("%2B")) != std::string::npos;) path.replace(at, 3, "+");
    return path;
  }
  // The archive of a runtime; for the Java 27 runtime the digest the test builds in, for the
  // others the published ".sha256.txt" (its whole text).
  void serve(Runtime r, const std::string& archive, std::optional<std::string> digest = std::nullopt,
             Reply archive_reply = {}) {
    const std::string path = decoded(archive_service_path(r));
    archive_reply.body = archive;
    server_.route(path, archive_reply);
    // Java 27 gets no checksum route at all: its digest travels in options_, so a test has to pass
    // options_ to the set-up for it to count.
    if (r == Runtime::Java27) {
      options_.java27_sha256 = digest.value_or(sha256_hex(archive));
      return;
    }
    // The default text is the digest, two spaces and the file name on one line. A caller's
    // `digest` replaces this whole line, not just the hexadecimal part.
    if (!digest) digest = sha256_hex(archive) + "  " + archive_file_name(r) + "\n";
    server_.route(path + ".sha256.txt", Reply::ok(*digest, "text/plain"));
  }
  size_t archive_requests(Runtime r) { return server_.count(decoded(archive_service_path(r))); }

  // The report is posted in the background: wait for it while the loopback API still answers.
  std::string wait_for_report() {
    // The result of the wait is not looked at: if no report came, the empty string returned below
    // makes the caller's search for its text fail.
    corvalith::testing::eventually([&] { return server_.count("/api/exceptions") > 0; });
    auto posted = server_.requests("/api/exceptions");
    return posted.empty() ? std::string() : posted.front().body;
  }

  stdfs::path launcher() const { return home_.launcher(); }

  // The order of these members matters. The variables are set from server_.base_url(), so server_
  // has to be built before them; in destruction they go first, while the server still exists.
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
  // Neither the staging folder, nor the backup folder, nor the downloaded archive may outlive a
  // successful set-up.
  EXPECT_FALSE(stdfs::exists(launcher() / "java.installing"));
  EXPECT_FALSE(stdfs::exists(launcher() / "java.backup"));
  EXPECT_FALSE(stdfs::exists(launcher() / "java" / archive_file_name(Runtime::Java27)));

  // The unpacked runtime runs: its bin/java execs Debian's Java.
  auto described = describe_java_binary(*path);
  ASSERT_TRUE(described.has_value());
  // 17 and not 27: the version comes from running the file, and the packed script hands over to
  // Debian's Java 17.
  EXPECT_EQ(described->major_version, 17u);

  auto stages = events.stages();
  // The number of "downloading" events before the last one is left open, so only the first event
  // and the last nine are fixed. The size has to be asserted, or `end() - 9` below could point
  // before the start of the list.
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
  // Counted from the end, in the order of `tail`: complete is last, verifying second to last and
  // cleaning third to last.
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
  // Checking both neighbours pins the step between the last extraction event and the cleaning. The
  // assertion on `at` comes first because an end iterator must not be dereferenced.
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
  // The body "old" is what lets the end of the test tell a replaced file from a kept one, since
  // both have the same path.
  write_file(runtime / "jdk8u492-b09-jre" / "bin" / "java", "old", 0755);
  write_file(runtime / "jdk8u482-b08-jre" / "bin" / "java", "older release", 0755);
  // What an interrupted set-up left behind.
  write_file(launcher() / "java8.installing" / "junk", "x");
  write_file(launcher() / "java8.backup" / "junk", "x");

  {
    // The inner block ends this recorder before the next one is made. Both use the one delivery
    // hook, and a recorder's destructor clears it, so a recorder destroyed late would cut off a
    // newer one.
    Events events;
    auto path = setup_bundled_runtime(Runtime::Java8, false, options_);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, (runtime / "jdk8u492-b09-jre" / "bin" / "java").string());
    EXPECT_TRUE(events.all().empty());
    // The whole request log is empty, so not even the checksum file was asked for. The leftovers
    // stay too: the early answer comes before any clean-up.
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
  // The content is now the script from the archive and no longer "old", so the forced run really
  // replaced the file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), test::java::java_script());
}

// The Java 27 archive is checked against the digest built in, never against a checksum file
// from the server that serves it; a mismatch is a permanent answer, not fetched nine times.
TEST_F(JavaSetup, Java27IsCheckedAgainstTheBuiltInDigestOnly) {
  // serve() is not used here because it would put the archive's own digest in options_. With
  // options_.java27_sha256 left unset, the set-up falls back on the built-in digest, which this
  // archive does not match.
  const auto archive = make_tar_gz(runtime_entries("jdk-27+9-jre"));
  const std::string path = decoded(archive_service_path(Runtime::Java27));
  server_.route(path, Reply::ok(archive));
  // What a tampered mirror would publish beside its archive.
  server_.route(path + ".sha256.txt", Reply::ok(sha256_hex(archive) + "\n", "text/plain"));
  write_file(launcher() / "java" / "jdk-27+9-jre" / "bin" / "java", "old", 0755);

  auto got = setup_bundled_runtime(Runtime::Java27, true, options_);  // the built-in digest
  ASSERT_FALSE(got.ok());
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". The other prefix checks here work the same way.
  EXPECT_EQ(got.error().rfind("Failed to download Java: SHA256 mismatch: expected " +
                                  std::string(builtin_java27_sha256()) + ", got " + sha256_hex(archive),
                              0),
            0u)
      << got.error();
  // The count equals the archive's full size: the mismatch was found on a complete download, not
  // on one cut short.
  EXPECT_NE(got.error().find(fmt::format("(downloaded {} bytes)", archive.size())), std::string::npos) << got.error();
  EXPECT_EQ(archive_requests(Runtime::Java27), 1u);
  EXPECT_EQ(server_.count(path + ".sha256.txt"), 0u);
  // Nothing unpacked, the old runtime untouched.
  EXPECT_TRUE(stdfs::is_empty(launcher() / "java.installing"));
  EXPECT_EQ(get_bundled_java_path(), (launcher() / "java" / "jdk-27+9-jre" / "bin" / "java").string());

  const std::string report = wait_for_report();
  EXPECT_NE(report.find("\"component\":\"Java\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"action\":\"downloadJava\""), std::string::npos) << report;
}

// The digest built into this build is the stand-in archive's: it installs with no override.
TEST_F(JavaSetup, TheBuiltInDigestAcceptsItsArchive) {
  std::ifstream in(std::string(CORVALITH_FIXTURES_DIR) + "/java/OpenJDK-jre_x64_linux_hotspot_27_9-ea.tar.gz",
                   std::ios::binary);
  const std::string archive(std::istreambuf_iterator<char>(in), {});
  // A file that cannot be opened reads as an empty string, so this stops the test here instead of
  // letting it go on with a misleading digest mismatch.
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(sha256_hex(archive), builtin_java27_sha256());
  server_.route(decoded(archive_service_path(Runtime::Java27)), Reply::ok(archive));
  // The options are built anew with the fixture's clock and an explicit nullopt, so the digest in
  // use is the built-in one.
  auto got = setup_bundled_runtime(Runtime::Java27, false, SetupOptions{options_.clock, std::nullopt});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, (launcher() / "java" / "jdk-27+9-jre" / "bin" / "java").string());
}

// The other runtimes: the published checksum when there is one; a 404 means none published.
TEST_F(JavaSetup, PublishedChecksumWhenThereIsOneAndNoneOn404) {
  const std::string archive = make_tar_gz(runtime_entries("jdk8u492-b09-jre"));
  const std::string name = archive_file_name(Runtime::Java8);
  const std::string sums = decoded(archive_service_path(Runtime::Java8)) + ".sha256.txt";

  // The checksum file is well formed but belongs to other bytes, so the archive is fetched once
  // and then refused.
  serve(Runtime::Java8, archive, sha256_hex("another archive") + "  " + name + "\n");
  auto got = setup_bundled_runtime(Runtime::Java8, false, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to download Java 8: SHA256 mismatch: expected " + sha256_hex("another archive"),
                              0),
            0u)
      << got.error();
  EXPECT_EQ(archive_requests(Runtime::Java8), 1u);

  // Here the checksum file itself cannot be read as a digest. The error speaks of 0 bytes and the
  // archive count below stays at 1 from the first set-up: the checksum is read before the archive
  // is requested.
  serve(Runtime::Java8, archive, "not a digest\n");
  got = setup_bundled_runtime(Runtime::Java8, false, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Failed to download Java 8: Invalid checksum file for " + name +
                             ": expected a SHA-256 digest of 64 hexadecimal digits (downloaded 0 bytes)");
  EXPECT_EQ(archive_requests(Runtime::Java8), 1u);

  test::LogCapture logs;
  // Only the checksum route is replaced; the archive is still served as routed by the serve() call
  // before.
  server_.route(sums, Reply::status_only(404));
  got = setup_bundled_runtime(Runtime::Java8, false, options_);
  ASSERT_TRUE(got.ok()) << got.error();
  // One request from each of the three set-ups, 1 + 1 + 1 = 3. A retried 404 would push the count
  // higher.
  EXPECT_EQ(server_.count(sums), 3u) << "a 404 is asked once";
  EXPECT_TRUE(logs.has("No checksum published for " + name));
  EXPECT_TRUE(get_bundled_java_8_path().has_value());
}

// A 404 for the archive is a permanent answer: one request, no retry event.
TEST_F(JavaSetup, AnArchiveThatIsNotThereIsNotAskedNineTimes) {
  server_.route(decoded(archive_service_path(Runtime::Java27)), Reply::status_only(404));
  // The value does not matter, as a 404 brings no archive to compare it with.
  options_.java27_sha256 = std::string(64, 'a');
  Events events;
  auto got = setup_bundled_runtime(Runtime::Java27, false, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Failed to download Java: HTTP error: 404 Not Found (downloaded 0 bytes)");
  EXPECT_EQ(archive_requests(Runtime::Java27), 1u);
  // Only events that belong to a retry carry "attempt", so its absence everywhere shows that no
  // second try was announced.
  for (const auto& e : events.all()) EXPECT_FALSE(e.payload.contains("attempt")) << e.text;
}

// The failure text claims retries only where there were some: a failure final at its first
// attempt says what happened, one that was tried again keeps the text it always had.
TEST_F(JavaSetup, TheFailureSaysWhetherItWasRetried) {
  const std::string path = decoded(archive_service_path(Runtime::Java27));
  options_.java27_sha256 = std::string(64, 'a');
  struct Case {
    const char* what;
    // Replies are given out in order, one for each request, and the last one repeats: a single 503
    // answers all nine attempts of the last case. With {503, 404} the first attempt gets the
    // temporary 503, the second the final 404, so there are two requests and the text speaks of
    // retries although the last error was permanent.
    std::vector<Reply> replies;
    std::string error;
    size_t requests;
  } cases[] = {
      {"404 at once", {Reply::status_only(404)}, "Failed to download Java: HTTP error: 404 Not Found (downloaded 0 bytes)", 1},
      {"wrong digest at once", {Reply::ok("not the archive")},
       "Failed to download Java: SHA256 mismatch: expected " + std::string(64, 'a') + ", got " +
           sha256_hex("not the archive") + " (downloaded 15 bytes)",
       1},
      {"busy, then 404", {Reply::status_only(503), Reply::status_only(404)},
       "Failed to download Java after multiple retries: HTTP error: 404 Not Found (downloaded 0 bytes)", 2},
      {"busy every time", {Reply::status_only(503)},
       "Failed to download Java after multiple retries: HTTP error: 503 Service Unavailable (downloaded 0 bytes)", 9},
  };
  for (auto& c : cases) {
    // The log is emptied for each case, so that `requests` counts this case alone and not those
    // before it.
    server_.clear_log();
    server_.route(path, c.replies);
    auto got = setup_bundled_runtime(Runtime::Java27, false, options_);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
    EXPECT_EQ(archive_requests(Runtime::Java27), c.requests) << c.what;
  }
}

// Temporary answers are retried with the Part's count, and each retry is announced with its
// number, the number of attempts and the last error; the events of a retried attempt keep them.
TEST_F(JavaSetup, RetriesAreAnnouncedWithTheirNumberAndTheLastError) {
  const auto archive = make_tar_gz(runtime_entries("jdk-27+9-jre"));
  const std::string path = decoded(archive_service_path(Runtime::Java27));
  // Attempt 1 gets the 503, attempt 2 the 502 and attempt 3 the archive, which makes three
  // requests and two announcements.
  server_.route(path, {Reply::status_only(503), Reply::status_only(502), Reply::ok(archive)});
  options_.java27_sha256 = sha256_hex(archive);
  Events events;
  ASSERT_TRUE(setup_bundled_runtime(Runtime::Java27, false, options_).ok());
  EXPECT_EQ(archive_requests(Runtime::Java27), 3u);
  std::vector<nlohmann::ordered_json> retries;
  for (const auto& e : events.all())
    if (e.payload.contains("attempt")) retries.push_back(e.payload);
  // Two announcements and at least one progress event of the third attempt, which keeps the retry
  // fields. Indexes 0 and 1 and back() below rely on this.
  ASSERT_GE(retries.size(), 3u);
  // "attempt" is the number of the try about to start, so the first failure is announced as 2 of 9
  // together with the error of attempt 1.
  EXPECT_EQ(retries[0].dump(),
            R"({"status":"Retrying Java 27 download...","stage":"downloading","current":0,"total":100,"percentage":0.0,)"
            R"("javaVersion":"27","attempt":2,"attempts":9,"lastError":"HTTP error: 503 Service Unavailable"})");
  EXPECT_EQ(retries[1]["attempt"], 3);
  EXPECT_EQ(retries[1]["lastError"], "HTTP error: 502 Bad Gateway");
  EXPECT_EQ(retries.back()["attempt"], 3);  // the bytes of the third attempt
  EXPECT_EQ(events.all().back().payload["stage"], "complete");
  // The retry fields belong to the download; the closing event no longer has them.
  EXPECT_FALSE(events.all().back().payload.contains("attempt"));
}

// A host that refuses every connection is tried every attempt, as a dropped Wi-Fi may come back.
TEST_F(JavaSetup, ARefusedConnectionIsTriedEveryAttempt) {
  // Nothing listens on this port, so a connection to it is refused at once rather than timing out.
  const int closed = corvalith::testing::free_loopback_port();
  // This replaces the fixture's address for the test, so that no request for the archive reaches
  // server_.
  testing::ScopedEnv nowhere("CORVALITH_JAVA_RUNTIMES_URL", "http://127.0.0.1:" + std::to_string(closed));
  options_.java27_sha256 = std::string(64, 'a');
  std::vector<std::chrono::milliseconds> waits;
  options_.clock.on_wait = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  Events events;
  auto got = setup_bundled_runtime(Runtime::Java27, false, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(),
            "Failed to download Java after multiple retries: Failed to connect - check your internet connection "
            "(downloaded 0 bytes)");
  // Waits lie between attempts, so nine attempts give 9 - 1 = 8 of them; none follows the last
  // failure.
  EXPECT_EQ(waits.size(), 8u);
  // Stays 0 if no event has "attempts", which makes the check below fail instead of passing on
  // nothing.
  uint32_t last_of = 0;
  for (const auto& e : events.all())
    if (e.payload.contains("attempts")) last_of = e.payload["attempts"].get<uint32_t>();
  EXPECT_EQ(last_of, 9u);
}

TEST_F(JavaSetup, CorruptArchiveFailsWithTheExtractionText) {
  std::string archive = make_tar_gz({{"jdk-27+9-jre/bin/java", Entry::File, std::string(300000, 'j'), 0755}});
  // The archive is cut before serve() takes its digest, so the check accepts the half file and the
  // failure comes from reading it.
  archive = archive.substr(0, archive.size() / 2);
  serve(Runtime::Java27, archive);
  auto got = setup_bundled_runtime(Runtime::Java27, false, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to read tar.gz archive: ", 0), 0u) << got.error();
  // The runtime folder is filled only from a finished staging folder, so after a failed extraction
  // it does not exist at all.
  EXPECT_FALSE(stdfs::exists(launcher() / "java"));
  // The staging folder keeps the archive for a look; the next set-up clears it.
  EXPECT_TRUE(stdfs::exists(launcher() / "java.installing" / archive_file_name(Runtime::Java27)));
  EXPECT_EQ(server_.count("/api/exceptions"), 0u);
}

TEST_F(JavaSetup, EntryEscapingTheStagingFolderIsNotWritten) {
  auto entries = runtime_entries("jdk-27+9-jre");
  // Unpacked in <launcher>/java.installing, two steps up lead to the parent of the launcher
  // folder. The check on the launcher folder itself covers an entry that climbed only one step.
  entries.push_back({"../../escaped-runtime-entry", Entry::File, "bad"});
  // The link sits in <staging>/jdk-27+9-jre/lib, so three steps up reach the launcher folder and
  // the target is its java.backup, outside the staging folder.
  entries.push_back({"jdk-27+9-jre/lib/out", Entry::Symlink, "../../../java.backup"});
  serve(Runtime::Java27, make_tar_gz(entries));
  // The set-up still succeeds: the two bad entries are left out and the rest of the runtime is
  // installed.
  ASSERT_TRUE(setup_bundled_runtime(Runtime::Java27, false, options_).ok());
  EXPECT_FALSE(stdfs::exists(launcher().parent_path() / "escaped-runtime-entry"));
  EXPECT_FALSE(stdfs::exists(launcher() / "escaped-runtime-entry"));
  // symlink_status looks at the link itself. A plain exists() would follow it, find no java.backup
  // and answer false even if the link had been written.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(launcher() / "java" / "jdk-27+9-jre" / "lib" / "out")));
}

TEST_F(JavaSetup, ArchiveWithoutTheExecutableIsReportedAndLeavesTheOldRuntime) {
  // The digest is right and the archive unpacks, but the release folder is named for build 27+8,
  // while the executable is looked for under 27+9.
  serve(Runtime::Java27, make_tar_gz(runtime_entries("jdk-27+8-jre")));
  const auto old = launcher() / "java" / "jdk-27+9-jre" / "bin" / "java";
  write_file(old, "old", 0755);
  auto got = setup_bundled_runtime(Runtime::Java27, true, options_);
  ASSERT_FALSE(got.ok());
  // The path in the error is still the staging one: the executable is checked before the old
  // runtime is replaced, which is why the old file survives.
  EXPECT_EQ(got.error(), "Java installation failed: executable not found at " +
                             (launcher() / "java.installing" / "jdk-27+9-jre" / "bin" / "java").string());
  EXPECT_TRUE(stdfs::exists(old));
  EXPECT_NE(wait_for_report().find("\"action\":\"verifyJavaInstallation\""), std::string::npos);
}

// Calls through the dispatcher, with their answers collected as they come.
class Calls {
 public:
  void start(const std::string& name, const std::string& payload) {
    lib::Call c;
    c.name = name;
    c.payload = payload;
    // Answers may come on another thread, so they are stored under the lock. The callback keeps
    // `this`, so a Calls object has to live until each call it started has answered.
    c.respond = [this, name](bool ok, std::string json) {
      std::lock_guard lock(mu_);
      answers_.push_back({name, ok, std::move(json)});
      cv_.notify_all();
    };
    // A failed assertion leaves only start(), not the calling test; the missing answer then shows
    // up in a later wait.
    ASSERT_TRUE(lib::dispatch(std::move(c), app::registry()));
  }
  // Waits for `n` answers of `name` in all; false when they did not come in a minute.
  bool wait(const std::string& name, size_t n) {
    // The predicate runs with the lock held, so answers that came before the call count too and no
    // wake-up is missed.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count(name) >= n; });
  }
  size_t answered(const std::string& name) {
    std::lock_guard lock(mu_);
    return count(name);
  }
  std::vector<std::string> texts(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& a : answers_)
      if (a.name == name) out.push_back(a.json);
    return out;
  }

 private:
  struct Answered {
    std::string name;
    bool ok;
    std::string json;
  };
  // Needs mu_ held by the caller. It must not lock it itself: std::mutex is not recursive, and
  // wait() and answered() already hold it here.
  size_t count(const std::string& name) const {
    return static_cast<size_t>(std::count_if(answers_.begin(), answers_.end(), [&](const auto& a) { return a.name == name; }));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Answered> answers_;  // guarded by mu_
};

// Nine set-ups of one runtime waiting between attempts hold no pool thread and share one run:
// the relay and a server ping still answer meanwhile, and each set-up gets the one result.
TEST_F(JavaSetup, SetUpsWaitingOnRetriesLeaveThePoolToTheOthers) {
  server_.route(decoded(archive_service_path(Runtime::Java27)), Reply::status_only(503));
  server_.route("/v1/news", Reply::json(R"({"items":[]})"));
  // The waits between attempts are held here until the test lets them go.
  std::mutex held_mu;
  // Each entry is the continuation of a set-up that failed an attempt; calling it starts the next
  // attempt.
  std::vector<std::function<void()>> held;
  SetupOptions held_options;
  held_options.java27_sha256 = std::string(64, 'a');
  // Instead of waiting, the set-up hands over what to do next and gives its thread back. The delay
  // is ignored, so the test alone decides when an attempt follows.
  held_options.clock.defer = [&](std::chrono::milliseconds, std::function<void()> next) {
    std::lock_guard lock(held_mu);
    held.push_back(std::move(next));
  };
  // Commands started by name take no SetupOptions, so these are set for all of them. The callback
  // refers to locals of this test, so it has to be taken out again before they are destroyed.
  set_command_setup_options(held_options);
  auto held_count = [&] {
    std::lock_guard lock(held_mu);
    return held.size();
  };

  Calls calls;
  for (int i = 0; i < 9; ++i) calls.start("setup_bundled_java", "{}");
  // All nine have to have joined before a retry is let go; a caller arriving after the run ended
  // would start one of its own and spoil the request count.
  ASSERT_TRUE(corvalith::testing::eventually([&] { return setup_callers_waiting(Runtime::Java27) == 9; }));
  ASSERT_TRUE(corvalith::testing::eventually([&] { return held_count() == 1; }));
  EXPECT_EQ(archive_requests(Runtime::Java27), 1u) << "one run for all nine";

  calls.start("fetch_api", Json{{"url", server_.url("/v1/news")}}.dump());
  // Nobody listens on that port. Whether the ping succeeds is not looked at, only that it gets an
  // answer while the set-ups wait.
  calls.start("ping_minecraft_server",
              Json{{"host", "127.0.0.1"}, {"port", corvalith::testing::free_loopback_port()}}.dump());
  ASSERT_TRUE(calls.wait("fetch_api", 1));
  ASSERT_TRUE(calls.wait("ping_minecraft_server", 1));
  EXPECT_EQ(calls.texts("fetch_api").front(), R"({"items":[]})");
  EXPECT_EQ(calls.answered("setup_bundled_java"), 0u) << "still waiting to retry";

  // Let the retries run out: the nine get the one answer.
  while (calls.answered("setup_bundled_java") < 9) {
    // The continuations are moved out under the lock and called after it is released, because a
    // call may fail its attempt and come back to `defer`, which takes held_mu again.
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(held_mu);
      now.swap(held);
    }
    for (auto& next : now) next();
    // Nothing held means that the current attempt is still under way, so a short sleep keeps the
    // loop from spinning.
    if (now.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  set_command_setup_options({});
  // The first attempt and the eight released ones, for nine callers together; separate runs would
  // have made up to 9 x 9 = 81 requests.
  EXPECT_EQ(archive_requests(Runtime::Java27), 9u);
  const auto texts = calls.texts("setup_bundled_java");
  for (const auto& t : texts) EXPECT_EQ(t, texts.front());
  EXPECT_NE(texts.front().find("HTTP error: 503 Service Unavailable"), std::string::npos) << texts.front();

  // A 404 ends at once, for every caller.
  server_.route(decoded(archive_service_path(Runtime::Java27)), Reply::status_only(404));
  // The waits are held again and this time nobody releases them: if a 404 were retried, its
  // callers would get no answer and the wait below would fail.
  set_command_setup_options(held_options);
  for (int i = 0; i < 9; ++i) calls.start("setup_bundled_java", "{}");
  // `wait` counts answers since the start of the test, so 18 is the nine of the first round plus
  // nine new ones.
  ASSERT_TRUE(calls.wait("setup_bundled_java", 18));
  set_command_setup_options({});
  EXPECT_EQ(held_count(), 0u);
  // An upper bound, since a 404 run is over so fast that later callers may not find it to join. At
  // worst each starts its own with one request: 9 + 9 = 18.
  EXPECT_LE(archive_requests(Runtime::Java27), 18u);
}

TEST_F(JavaSetup, TwoSetUpsOfOneRuntimeDoNotShareTheStagingFolder) {
  Reply slow;
  // The reply is held back for 300 ms and the second set-up starts after about 50 ms, so it
  // normally arrives while the first is still downloading.
  slow.delay_headers = std::chrono::milliseconds(300);
  serve(Runtime::NeoForgeJdk, make_tar_gz(runtime_entries("jdk-25.0.3+9")), std::nullopt, slow);
  std::optional<Result<std::string>> a, b;
  std::thread first([&] { a = setup_bundled_runtime(Runtime::NeoForgeJdk, false, options_); });
  std::thread second([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b = setup_bundled_runtime(Runtime::NeoForgeJdk, false, options_);
  });
  // Both threads are joined before `a` and `b` are read, so the results need no lock.
  first.join();
  second.join();
  ASSERT_TRUE(a->ok()) << a->error();
  ASSERT_TRUE(b->ok()) << b->error();
  // The first star opens the optional, the second the Result, so the two paths themselves are
  // compared.
  EXPECT_EQ(**a, **b);
  EXPECT_EQ(archive_requests(Runtime::NeoForgeJdk), 1u) << "the second joined the first's run or found its runtime";
}

TEST(JavaSetupDigest, PublishedDigestFile) {
  const std::string hex(64, 'a');
  // Only the first word is taken; the file name after it is ignored.
  EXPECT_EQ(*parse_sha256_file(hex + "  OpenJDK.tar.gz\n"), hex);
  // Blank space before the digest is skipped and capital letters come back as small ones, so a
  // digest published in capitals compares equal.
  EXPECT_EQ(*parse_sha256_file("\n" + std::string(64, 'F')), std::string(64, 'f'));
  EXPECT_FALSE(parse_sha256_file("").ok());
  // One digit short is refused, and so is the next text, which has the right length, 63 + 1 = 64,
  // but ends in a letter that is not hexadecimal.
  EXPECT_FALSE(parse_sha256_file(std::string(63, 'a')).ok());
  EXPECT_FALSE(parse_sha256_file(std::string(63, 'a') + "g").ok());
}

}  // namespace
}  // namespace corvalith::commands::java
