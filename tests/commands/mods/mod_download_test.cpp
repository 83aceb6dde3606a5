/*
 * Exercises fetching one mod file into a profile's mods folder: digest checks, retries, the size
 * floor, the address rule and two calls after the same target. A test queues server replies with
 * serve(), passes the returned address to download_mod_file or place_mod_file together with the
 * opened folder, then looks at the folder, the request count, the logs or the error reports. The
 * target path also serves as the key under which a running download is marked, and the last two
 * tests depend on seeing that mark before they start a second call.
 */
#include "commands/mods/mod_download.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "modrinth_world.h"
#include "support/log_capture.h"

namespace corvalith::commands::mods {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::mods::Jar;
using test::mods::make_jar;
using test::mods::ModrinthWorld;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

// Passing both digests means SHA-512 decides, as the first test shows.
ModrinthHashes hashes_of(const Jar& j) { return {j.sha1, j.sha512}; }

class ModDownload : public ::testing::Test {
 protected:
  stdfs::path target(const std::string& name) const { return mods_ / name; }
  // Lists whatever lies in the folder, so a forgotten temporary file would show up as well.
  // Directory order is unspecified, which is why callers compare against one name at most. If the
  // folder can't be read, the list is empty.
  std::vector<std::string> left_in_mods() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(mods_, ec)) out.push_back(e.path().filename().string());
    return out;
  }
  // Replies are used in order and the last one repeats: a single 503 for "busy.jar" below answers
  // six requests.
  std::string serve(const std::string& name, std::vector<Reply> replies) {
    world_.server().route("/cdn/" + name, std::move(replies));
    return world_.server().url("/cdn/" + name);
  }

  static fs::Folder opened(const stdfs::path& dir) {
    auto f = fs::Folder::open(dir, {}, true);
    EXPECT_TRUE(f.ok()) << f.error();
    return std::move(f).value();
  }

  // Declaration order matters: mods_ is computed from world_, and dir_ opens mods_. Moving one
  // above what it uses would read a member that is not yet constructed. Destruction runs the other
  // way, so the folder handle goes before the world.
  ModrinthWorld world_;
  stdfs::path mods_ = world_.mods_dir("p1");
  fs::Folder dir_ = opened(mods_);
};

TEST_F(ModDownload, VerifiesTheStrongestDigestBeforeTheFileIsInPlace) {
  test::LogCapture logs;
  const Jar jar = make_jar("a.jar", 5000);
  const std::string url = serve("a.jar", {Reply::file(jar.bytes)});
  // A wrong SHA-1 does not matter beside a right SHA-512.
  ASSERT_TRUE(download_mod_file(url, ModrinthHashes{"0000", jar.sha512}, dir_, "a.jar").ok());
  EXPECT_EQ(read_file(target("a.jar")), jar.bytes);
  EXPECT_EQ(left_in_mods(), std::vector<std::string>{"a.jar"});
  EXPECT_FALSE(logs.has("No hash available"));

  // SHA-1 alone is checked when it is all there is.
  const std::string url_b = serve("b.jar", {Reply::file(jar.bytes)});
  ASSERT_TRUE(download_mod_file(url_b, ModrinthHashes{jar.sha1, std::nullopt}, dir_, "b.jar").ok());
  // The digest has the length of a SHA-1 but is not this JAR's, so the same bytes that were just
  // accepted must now fail.
  EXPECT_FALSE(download_mod_file(url_b, ModrinthHashes{std::string(40, '0'), std::nullopt}, dir_, "c.jar").ok());
}

TEST_F(ModDownload, AWrongDigestLeavesNothingAndIsReported) {
  const Jar jar = make_jar("bad.jar", 3000);
  // The transfer itself completes without fault, so only the digest can tell that the body is
  // wrong.
  const std::string url = serve("bad.jar", {Reply::file(jar.bytes + "tampered")});
  auto st = download_mod_file(url, hashes_of(jar), dir_, "bad.jar");
  ASSERT_FALSE(st.ok());
  // Final at once, so the text claims no retries.
  EXPECT_EQ(st.error(), "Download failed: SHA512 mismatch: expected " + jar.sha512 + ", got " +
                            test::loaders::digest_hex(net::HashKind::Sha512, jar.bytes + "tampered"));
  EXPECT_EQ(world_.server().count("/cdn/bad.jar"), 1u);  // a wrong digest is final, not fetched again
  EXPECT_TRUE(left_in_mods().empty());
  auto reports = world_.env().reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["component"], "Mods");
  EXPECT_EQ(reports[0]["action"], "downloadMod");
  EXPECT_EQ(reports[0]["metadata"]["download_url"], url);
  EXPECT_TRUE(reports[0]["metadata"].contains("connectivity"));
  // The mark must go on failure too, otherwise a later call for this target would find a download
  // that no longer runs.
  EXPECT_FALSE(for_tests::mod_download_in_flight(target("bad.jar")));
}

// Only a failure that was tried again says so; each one is reported.
TEST_F(ModDownload, TheFailureSaysWhetherItWasRetried) {
  // A 404 is final at once, hence one request. A 503 is tried again: "later.jar" meets its 404 on
  // the second request, and the text mentions retries although the 404 itself was not retried.
  // "busy.jar" never recovers and uses up the first attempt plus five retries, six requests in
  // all.
  const struct {
    const char* name;
    std::vector<Reply> replies;
    std::string error;
    size_t requests;
  } cases[] = {
      {"gone.jar", {Reply::status_only(404)}, "Download failed: HTTP error: 404 Not Found", 1},
      {"later.jar", {Reply::status_only(503), Reply::status_only(404)},
       "Download failed after retries: HTTP error: 404 Not Found", 2},
      {"busy.jar", {Reply::status_only(503)}, "Download failed after retries: HTTP error: 503 Service Unavailable", 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_mod_file(serve(c.name, c.replies), std::nullopt, dir_, c.name).error(), c.error) << c.name;
    EXPECT_EQ(world_.server().count(std::string("/cdn/") + c.name), c.requests) << c.name;
  }
  EXPECT_TRUE(left_in_mods().empty());
  EXPECT_EQ(world_.env().reports(3).size(), 3u);
}

TEST_F(ModDownload, TransportFaultsAreRetried) {
  const Jar jar = make_jar("f.jar", 40'000);
  Reply cut = Reply::file(jar.bytes);
  cut.truncate_at = 1000;
  Reply stall = Reply::file(jar.bytes);
  stall.stall_after = 2000;
  downloading::RobustDownloadConfig quick = downloading::small_file_config();
  // The stalled reply is given up only after this window, so a short one keeps the test quick.
  quick.stall_window = 1s;
  for_tests::set_mod_download_config(quick);
  // Four different faults come before the good reply: 503, 429, a body cut at 1000 bytes and one
  // that stalls after 2000. That makes five requests. The final comparison also proves that the
  // partial bytes of the two broken bodies did not end up in the file.
  const std::string url = serve("f.jar", {Reply::status_only(503), Reply::too_many("1"), cut, stall, Reply::file(jar.bytes)});
  ASSERT_TRUE(download_mod_file(url, hashes_of(jar), dir_, "f.jar").ok());
  EXPECT_EQ(world_.server().count("/cdn/f.jar"), 5u);
  EXPECT_EQ(read_file(target("f.jar")), jar.bytes);
  EXPECT_EQ(left_in_mods(), std::vector<std::string>{"f.jar"});
}

TEST_F(ModDownload, SizeFloorOnlyWithoutADigest) {
  test::LogCapture logs;
  // The two sides of the floor: 999 bytes are refused and 1000 are kept.
  const std::string small(999, 'x'), exact(1000, 'y');
  EXPECT_EQ(download_mod_file(serve("s.jar", {Reply::file(small)}), std::nullopt, dir_, "s.jar").error(),
            "Downloaded file too small, possibly corrupted");
  EXPECT_FALSE(stdfs::exists(target("s.jar")));
  EXPECT_TRUE(logs.has("No hash available for mod download: " + world_.server().url("/cdn/s.jar")));
  // A ModrinthHashes with neither digest set is treated like no hashes at all, so the floor
  // applies here too.
  EXPECT_TRUE(download_mod_file(serve("e.jar", {Reply::file(exact)}), ModrinthHashes{}, dir_, "e.jar").ok());

  // A verified file is kept however small.
  const std::string tiny = "PK tiny but published";
  // These 21 bytes are far below the floor, but the matching SHA-512 makes the size irrelevant.
  EXPECT_TRUE(download_mod_file(serve("t.jar", {Reply::file(tiny)}),
                                ModrinthHashes{std::nullopt, test::loaders::digest_hex(net::HashKind::Sha512, tiny)},
                                dir_, "t.jar")
                  .ok());
  EXPECT_EQ(read_file(target("t.jar")), tiny);
}

TEST_F(ModDownload, OnlyHttpsOrLoopback) {
  // The ftp row shows that a loopback host excuses plain http only, not other schemes. An address
  // without a scheme is refused as well, and the error repeats the address as it was given.
  for (const std::string url : {"http://cdn.modrinth.com/a.jar", "ftp://127.0.0.1/a.jar", "file:///etc/passwd", "a.jar"}) {
    EXPECT_EQ(download_mod_file(url, std::nullopt, dir_, "a.jar").error(),
              "Refused mod file address " + url + ": only https is allowed");
  }
  EXPECT_TRUE(check_mod_file_address("HTTPS://cdn.modrinth.com/x.jar").ok());
  EXPECT_TRUE(check_mod_file_address("http://localhost:8080/x.jar").ok());
  EXPECT_FALSE(check_mod_file_address("http://127.0.0.1.example.com/x.jar").ok());
  EXPECT_TRUE(world_.server().requests().empty());
}

TEST_F(ModDownload, IntactMeansThePublishedDigest) {
  const Jar jar = make_jar("i.jar", 2000);
  const auto sha512 = net::ExpectedHash::sha512(jar.sha512);
  EXPECT_FALSE(mod_file_intact(dir_, "i.jar", sha512));
  write_file(target("i.jar"), jar.bytes);
  EXPECT_TRUE(mod_file_intact(dir_, "i.jar", sha512));
  write_file(target("i.jar"), std::string(jar.bytes.size(), 'z'));  // the same size, other bytes
  EXPECT_FALSE(mod_file_intact(dir_, "i.jar", sha512));
  // The file that just failed its SHA-512 passes when there is no digest to hold it to. Size still
  // counts then: the 1000 bytes of "k.jar" are not enough here, although download_mod_file keeps a
  // download of exactly that length.
  EXPECT_TRUE(mod_file_intact(dir_, "i.jar", net::ExpectedHash::none()));
  write_file(target("k.jar"), std::string(1000, 'k'));
  EXPECT_FALSE(mod_file_intact(dir_, "k.jar", net::ExpectedHash::none()));
  // A link at the target is never taken for the file.
  write_file(target("real.jar"), jar.bytes);
  // The link leads to a file with the right digest, so it can only be refused for being a link.
  stdfs::create_symlink(target("real.jar"), target("link.jar"));
  EXPECT_FALSE(mod_file_intact(dir_, "link.jar", sha512));
}

// The second call for a target under way makes no request and takes the first one's file.
TEST_F(ModDownload, ASecondCallWaitsForTheFirst) {
  test::LogCapture logs;
  const Jar jar = make_jar("w.jar", 50'000);
  Reply slow = Reply::file(jar.bytes);
  // Holding back the headers keeps the first call under way long enough for the second to find it.
  slow.delay_headers = 1500ms;
  const std::string url = serve("w.jar", {slow});
  // std::launch::async is needed: the default policy may put the work off until get(), and the
  // calls would then not overlap.
  auto first = std::async(std::launch::async, [&] { return place_mod_file(url, hashes_of(jar), dir_, "w.jar"); });
  // The second call must not start before the first has claimed the target, or the two could swap
  // roles and the placements checked below would be reversed.
  ASSERT_TRUE(corvalith::testing::eventually([&] { return for_tests::mod_download_in_flight(target("w.jar")); }));
  auto second = std::async(std::launch::async, [&] { return place_mod_file(url, hashes_of(jar), dir_, "w.jar"); });
  auto placed_first = first.get(), placed_second = second.get();
  ASSERT_TRUE(placed_first.ok() && placed_second.ok());
  EXPECT_EQ(*placed_first, ModFilePlacement::Downloaded);
  EXPECT_EQ(*placed_second, ModFilePlacement::TakenFromAnother);
  EXPECT_EQ(world_.server().count("/cdn/w.jar"), 1u);
  EXPECT_TRUE(logs.has("Skipping download, another task already completed: "));
  EXPECT_FALSE(for_tests::mod_download_in_flight(target("w.jar")));
}

// When the first call fails, the waiting one claims the target and downloads it itself.
TEST_F(ModDownload, AWaitingCallTakesOverAfterAFailure) {
  const Jar jar = make_jar("o.jar", 3000);
  Reply slow_bad = Reply::file("wrong bytes");
  slow_bad.delay_headers = 800ms;
  downloading::RobustDownloadConfig once = downloading::small_file_config();
  // Without retries the first call makes one request and gets the wrong bytes, which leaves the
  // good second reply for the waiting call.
  once.max_retries = 0;
  for_tests::set_mod_download_config(once);
  const std::string url = serve("o.jar", {slow_bad, Reply::file(jar.bytes)});
  auto first = std::async(std::launch::async, [&] { return download_mod_file(url, hashes_of(jar), dir_, "o.jar"); });
  ASSERT_TRUE(corvalith::testing::eventually([&] { return for_tests::mod_download_in_flight(target("o.jar")); }));
  auto second = std::async(std::launch::async, [&] { return download_mod_file(url, hashes_of(jar), dir_, "o.jar"); });
  // The waiting call must not inherit this failure: it has its own result, and success there means
  // that it fetched the file itself.
  EXPECT_FALSE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(read_file(target("o.jar")), jar.bytes);
}

}  // namespace
}  // namespace corvalith::commands::mods
