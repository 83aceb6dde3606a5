/*
 * Checks the parts below the HUD commands: which build fits a game version and loader, how the
 * addresses on the files server are formed, how the published MD5 is read and how a jar gets into
 * the cache. The cache tests follow the order the commands use: take the published digest, compare
 * it with the cached file, download on a difference, and put the new jar in place only when its
 * size and digest are right. The address comes from the variable CORVALITH_FILES_URL, which the
 * tests change for a limited scope, so a test must set it before the call that reads it.
 */
#include "commands/mods/hud.h"

#include <gtest/gtest.h>

#include <future>

#include "hud_world.h"
#include "support/log_capture.h"

namespace corvalith::commands::mods {
namespace {

using test::TlsReply;
using test::mods::HudServer;
using test::mods::md5_hex;
using test::loaders::LoaderEnv;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

// The null check is required, because building a std::string from a null pointer is undefined.
std::optional<std::string> some(const char* s) {
  return s ? std::optional<std::string>(s) : std::nullopt;
}

TEST(HudBuilds, ChoiceForGameVersionAndLoader) {
  // A null loader means the profile names none, and a null expected value means that no build
  // fits.
  struct Case {
    const char* game;
    const char* loader;
    const char* expected;
  };
  // The game-version builds are Fabric mods; 1.8.9-forge runs on Forge 1.8.9 only.
  const Case cases[] = {
      {"1.21.1", "fabric", "1.21.1"},     {"1.21.1.2", "fabric", "1.21.1"},
      {"1.21.10", "fabric", nullptr},     {"1.21.11", "fabric", "1.21.11"},
      {"26.1.2", "fabric", "26.1"},       {"1.21.4", "forge", nullptr},
      {"1.21.4", "neoforge", nullptr},    {"1.21.4", "NeoForge", nullptr},
      {"1.21.11", nullptr, nullptr},      {"1.8.9", "forge", "1.8.9-forge"},
      {"1.8.9", "fabric", nullptr},       {"1.8.9", nullptr, nullptr},
      {"1.8.9-forge", "fabric", nullptr}, {"1.20.1", "fabric", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hud_version_for(c.game, some(c.loader)), some(c.expected))
        << c.game << " " << (c.loader ? c.loader : "-");

  // The order matters too: a sync lists its results in it, with 1.21.1 first.
  EXPECT_EQ(supported_hud_versions(),
            (std::vector<std::string>{"1.21.1", "1.21.4", "1.21.11", "26.1", "1.8.9-forge"}));
  // The text has a second half only when a build exists for the game version but needs another
  // loader; nothing exists for 1.20.1.
  EXPECT_EQ(no_hud_reason("1.20.1", "fabric"),
            R"(No HUD mod available for 1.20.1 (loader: Some("fabric")))");
  EXPECT_EQ(
      no_hud_reason("1.21.1", "forge"),
      R"(No HUD mod available for 1.21.1 (loader: Some("forge")): the HUD build 1.21.1 is a Fabric mod)");
  EXPECT_EQ(
      no_hud_reason("1.8.9", std::nullopt),
      "No HUD mod available for 1.8.9 (loader: None): the HUD build 1.8.9-forge is a Forge mod");
}

TEST(HudFiles, AddressesAreFreshAndHttpsOnly) {
  {
    // Unset for this block, so the built-in address is what is checked.
    testing::ScopedEnv unset("CORVALITH_FILES_URL", std::nullopt);
    EXPECT_EQ(hud_files_base(), "https://files.corvalith.app/corvalith-hud");
    // The value of "v" is new for each call, so a cache that stores answers by full address cannot
    // return an old file for the second one.
    auto a = hud_md5_url("1.21.1"), b = hud_md5_url("1.21.1");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(
        a->rfind("https://files.corvalith.app/corvalith-hud/corvalith-hud-1.21.1-latest.md5?v=", 0),
        0u)
        << *a;
    EXPECT_NE(*a, *b);
    const std::string v = a->substr(a->find("?v=") + 3);
    // A UUID in text form has 32 hex digits and 4 hyphens. The version digit follows 8 digits, a
    // hyphen, 4 digits and a hyphen, which puts it at index 14.
    EXPECT_EQ(v.size(), 36u);
    EXPECT_EQ(v[14], '4');  // version 4
    EXPECT_EQ(hud_jar_url("26.1")->rfind(
                  "https://files.corvalith.app/corvalith-hud/corvalith-hud-26.1-latest.jar?v=", 0),
              0u);
  }
  {
    // The slash at the end of the configured address must not be doubled in the result.
    testing::ScopedEnv mirror("CORVALITH_FILES_URL", "https://mirror.test/hud/");
    EXPECT_EQ(hud_jar_url("1.21.4")->rfind(
                  "https://mirror.test/hud/corvalith-hud-1.21.4-latest.jar?v=", 0),
              0u);
  }
  // The JAR is code the game runs: plain http is refused, loopback included.
  for (const char* base :
       {"http://127.0.0.1:8080/corvalith-hud", "http://files.corvalith.app", "ftp://files.test"}) {
    testing::ScopedEnv plain("CORVALITH_FILES_URL", base);
    auto url = hud_jar_url("1.21.1");
    ASSERT_FALSE(url.ok()) << base;
    EXPECT_EQ(url.error(),
              fmt::format("Refused HUD files address {}: only https is allowed", base));
  }
  // An address that cannot be parsed has its own message, apart from the one for a wrong scheme.
  testing::ScopedEnv junk("CORVALITH_FILES_URL", "not an address");
  EXPECT_EQ(hud_md5_url("1.21.1").error().rfind("Invalid HUD files address not an address: ", 0),
            0u);
}

TEST(HudFiles, PublishedDigestIsReadStrictlyAndLowerCased) {
  LoaderEnv env;
  HudServer server;
  auto client = net::build_http_client({});
  ASSERT_TRUE(client.ok());
  const std::string digest = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string body;
    int status;
    std::string expected;  // the digest, or the error
    bool ok;
  };
  // The first word of the body is the digest, the file name after it is dropped, and a no-break
  // space counts as white space. The length is checked before the digits: "abc" is valid hex but
  // is refused for its length 3, while the text ending in "g" has the right 32 characters and
  // fails on the digit.
  const Case cases[] = {
      {digest + "  corvalith-hud-1.21.1-latest.jar\n", 200, digest, true},
      {"\u00a0" + digest + "\n", 200, digest, true},
      {"0123456789ABCDEF0123456789ABCDEF", 200, digest, true},  // any letter case
      {"\n", 200, "Invalid MD5 file format", false},
      {"", 200, "Invalid MD5 file format", false},
      {"abc", 200, "Invalid MD5 hash length: 3", false},
      {"0123456789abcdef0123456789abcdeg", 200,
       R"(Invalid MD5 hash: "0123456789abcdef0123456789abcdeg")", false},
      {"not found", 404, "MD5 fetch failed with status: 404 Not Found", false},
      {std::string("\xff\xfe", 2), 200,
       "Failed to read MD5 response: stream did not contain valid UTF-8", false},
  };
  for (const auto& c : cases) {
    // Registering the route again replaces the reply of the previous case.
    server.tls().route(HudServer::md5_path("1.21.1"), TlsReply{c.status, c.body, "text/plain"});
    auto r = fetch_remote_hud_md5(**client, "1.21.1");
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  // A missing MD5 file (no route answers 404), and a server that is not there.
  EXPECT_EQ(fetch_remote_hud_md5(**client, "26.1").error(),
            "MD5 fetch failed with status: 404 Not Found");
  // Declared this late because it applies until the end of the test, and the calls above need the
  // test server.
  testing::ScopedEnv gone("CORVALITH_FILES_URL", "https://127.0.0.1:9/corvalith-hud");
  EXPECT_EQ(fetch_remote_hud_md5(**client, "26.1").error().rfind("Failed to fetch MD5: ", 0), 0u);
}

TEST(HudFiles, LocalDigestOfAFile) {
  testing::TempDir dir;
  write_file(dir.path() / "empty", "");
  write_file(dir.path() / "abc", "abc");
  // These are the well-known MD5 values of empty input and of "abc", so an empty file is a valid
  // input and the result is in lower case.
  EXPECT_EQ(*md5_file_hex(dir.path() / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(*md5_file_hex(dir.path() / "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_file_hex(dir.path() / "missing").error().rfind("Failed to open file: ", 0), 0u);
}

// The names in the cache folder: only the cached JARs, no staging or temporary file left.
std::set<std::string> cache_names() { return test::loaders::files_in(hud_cache_dir()); }

TEST(HudCache, TakesOnlyAJarWithThePublishedDigest) {
  LoaderEnv env;
  HudServer server;
  test::LogCapture logs;
  const std::string jar = server.publish("1.21.4");
  const std::string md5 = md5_hex(jar);
  // This is the final name; the loop below checks that a failed download leaves neither a changed
  // file nor a second one beside it.
  const stdfs::path cached = hud_cache_path("1.21.4");
  EXPECT_EQ(cached, env.game_dir() / "hud-cache" / "corvalith-hud-1.21.4-latest.jar");

  // The result is true when a jar was downloaded and false when the cached one already had the
  // digest.
  auto first = ensure_hud_cached("1.21.4", md5);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_EQ(read_file(cached), jar);
  EXPECT_TRUE(logs.has("[HUD Debug] No cached file, will download"));
  // Current: nothing is fetched again.
  EXPECT_FALSE(*ensure_hud_cached("1.21.4", md5));
  EXPECT_EQ(server.jar_requests("1.21.4"), 1u);

  // The digest is both published and passed to the call; the reply changes how the body is sent,
  // for instance cutting it off.
  struct Fault {
    const char* what;
    std::string body;
    std::string md5;
    TlsReply reply;
    std::string error_start;
  };
  const std::string newer = test::mods::make_jar("hud-newer", 40'000, 77).bytes;
  // "wrong digest" sends a complete jar under a foreign digest, "truncated" cuts 40,000 bytes at
  // 20,000, and "too small" sends 999 bytes with their correct digest, so the size alone is the
  // reason there.
  const Fault faults[] = {
      {"wrong digest",
       newer,
       std::string(32, 'a'),
       {},
       "Downloaded file hash mismatch: " + md5_hex(newer) + " != " + std::string(32, 'a')},
      {"truncated", newer, md5_hex(newer), TlsReply{.truncate_at = 20'000},
       "Failed to download HUD mod after retries: "},
      {"too small",
       newer.substr(0, 999),
       md5_hex(newer.substr(0, 999)),
       {},
       "Downloaded HUD mod too small, possibly corrupted"},
  };
  // The cached jar matches none of these digests, so all three cases go on to the download.
  for (const auto& f : faults) {
    server.publish_bytes("1.21.4", f.body, f.md5, f.reply);
    auto r = ensure_hud_cached("1.21.4", f.md5);
    ASSERT_FALSE(r.ok()) << f.what;
    EXPECT_EQ(r.error().rfind(f.error_start, 0), 0u) << f.what << ": " << r.error();
    // The verified JAR stays, and nothing else is left in the cache.
    EXPECT_EQ(read_file(cached), jar) << f.what;
    EXPECT_EQ(cache_names(), std::set<std::string>{"corvalith-hud-1.21.4-latest.jar"}) << f.what;
  }
  // Only the download that gave up was reported, with the HUD version and a diagnosis.
  const auto reports = env.reports(1);
  // Three downloads failed but one report exists: a wrong digest and a jar that is too small are
  // returned as errors without being reported.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["component"], "Mods");
  EXPECT_EQ(reports[0]["action"], "downloadHudMod");
  EXPECT_EQ(reports[0]["minecraftVersion"], "1.21.4");
  EXPECT_EQ(
      reports[0]["metadata"]["download_url"].get<std::string>().rfind(server.tls().base_url(), 0),
      0u);
  EXPECT_TRUE(reports[0]["metadata"].contains("connectivity"));

  // 1000 bytes is enough for a JAR.
  const std::string small = newer.substr(0, 1000);
  // One byte more than the 999 refused above, which fixes the limit at 1000. The digest is new, so
  // this jar replaces the cached one.
  server.publish_bytes("1.21.4", small, md5_hex(small));
  ASSERT_TRUE(ensure_hud_cached("1.21.4", md5_hex(small)).ok());
  EXPECT_EQ(read_file(cached), small);
}

TEST(HudCache, TwoDownloadsOfOneVersionShareNothingAndFetchOnce) {
  LoaderEnv env;
  HudServer server;
  std::string jar = test::mods::make_jar("hud", 200'000, 5).bytes;
  // The slow, chunked reply keeps the first download running while the second call starts.
  server.publish_bytes("1.21.1", jar, md5_hex(jar),
                       TlsReply{.chunked_pieces = 4096, .delay = std::chrono::milliseconds(300)});
  // The launch policy is given because the default may defer the call until get(), and the two
  // would then run one after the other.
  auto a =
      std::async(std::launch::async, [&] { return ensure_hud_cached("1.21.1", md5_hex(jar)); });
  auto b =
      std::async(std::launch::async, [&] { return ensure_hud_cached("1.21.1", md5_hex(jar)); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  // The results must differ, so exactly one call reports a download; two downloads would also show
  // in the request count below.
  EXPECT_NE(*ra, *rb);  // one of them downloaded, the other took its JAR
  EXPECT_EQ(server.jar_requests("1.21.1"), 1u);
  EXPECT_EQ(read_file(hud_cache_path("1.21.1")), jar);
  EXPECT_EQ(cache_names(), std::set<std::string>{"corvalith-hud-1.21.1-latest.jar"});
}

TEST(HudCache, RefusesAPlainHttpFilesServer) {
  LoaderEnv env;
  testing::ScopedEnv plain("CORVALITH_FILES_URL", env.server().url("/corvalith-hud"));
  // The jar is really offered, with a size above the minimum, so the scheme of the address is what
  // stops the call.
  env.server().route("/corvalith-hud/corvalith-hud-1.21.1-latest.jar",
                     test::Reply::ok(std::string(5000, 'j')));
  auto r = ensure_hud_cached("1.21.1", std::string(32, '0'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Refused HUD files address " + env.server().url("/corvalith-hud") +
                           ": only https is allowed");
  // No request arrives at all: the address is refused before a connection is used.
  EXPECT_EQ(env.server().count("/corvalith-hud/corvalith-hud-1.21.1-latest.jar"), 0u);
  EXPECT_FALSE(stdfs::exists(hud_cache_path("1.21.1")));
}

}  // namespace
}  // namespace corvalith::commands::mods
