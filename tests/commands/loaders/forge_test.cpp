/*
 * Runs the Forge install for 1.8.9 against the loopback server in LoaderEnv and checks what lands
 * in the game folder, which progress events go out and which error text comes back. Each
 * ForgeInstall test builds an installer ZIP in memory around install_profile.json, publishes it
 * with its digest, its libraries and a vanilla 1.8.9, then calls install_forge_loader. A test that
 * wants a failure replaces one route after publish(), because publish() sets the good replies. The
 * last two tests need no installer: they check the version rules and how one library entry becomes
 * an address and a path.
 */
#include "commands/loaders/forge.h"

#include <gtest/gtest.h>

#include "commands/loaders/loaders.h"
#include "loader_env.h"
#include "support/log_capture.h"
#include "support/archive_bomb.h"

namespace corvalith::commands::loaders {
namespace {

using nlohmann::json;
using test::Reply;
using test::loaders::make_zip;
using test::loaders::LoaderEnv;
using test::loaders::read_file;
using test::loaders::sha1_hex;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

// The prefix is the one LoaderEnv puts into CORVALITH_FORGE_MAVEN_URL, so the loader's own address
// for the installer ends at this route. The digest routes are this path plus ".sha1" or ".sha256".
const std::string kInstaller = std::string("/forge-maven") + std::string(kForgeInstallerPath);

// Holds a fresh LoaderEnv per test, so folders, routes and events from one install are not seen by
// the next. Tests that change the profile do so on the JSON before it is zipped.
class ForgeInstall : public ::testing::Test {
 protected:
  // The old-shape install profile (a real 1.6.4 one) made into the 1.8.9 build, with
  // libraries that exercise each rule.
  json install_profile() {
    json p = json::parse(test::loaders::fixture_text("forge/forge-install_profile-1.6.4-9.11.1.953.json"));
    json& info = p["versionInfo"];
    info["id"] = std::string(kForgeVersionId);
    info["inheritsFrom"] = "1.8.9";
    const std::string maven = env_.server().url("/forge-maven/");
    // Seven entries, of which four are downloads: forge, launchwrapper, scala-library and other.
    // The one with rules, the one with two name parts and the one whose name is a number are
    // skipped, which is where the count of 4 in the log and in the "1/4" error comes from. The
    // empty checksums array stands for a library without a digest, and scala's second checksum is
    // there to be ignored.
    info["libraries"] = json::array({
        {{"name", "net.minecraftforge:forge:1.8.9-11.15.1.2318-1.8.9"}, {"url", maven}},
        {{"name", "net.minecraft:launchwrapper:1.12"}, {"serverreq", true}},
        {{"name", "org.scala-lang:scala-library:2.11.1"}, {"url", env_.server().url("/scala///")},
         {"checksums", {sha1_hex(bytes("scala")), "ignored"}}},
        {{"name", "net.minecraftforge:other:1"}, {"url", maven}, {"checksums", json::array()}},
        {{"name", "a.b:ruled:1"}, {"rules", {{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "osx"}}}}}}},
        {{"name", "a.b:short"}},
        {{"name", 12}},
    });
    return p;
  }
  // Builds a library's body from its name, so the checksum in the profile and the file on the
  // server agree: scala is "library scala" in both places.
  static std::string bytes(const std::string& what) { return "library " + what; }

  // Serves a complete, consistent Forge world: the installer with a matching SHA-1, the four
  // libraries and the vanilla base. The digest is computed from the bytes passed in, so even a
  // broken installer gets past the digest check and fails at the step under test.
  void publish(const std::string& installer) {
    env_.server().route(kInstaller, Reply::file(installer));
    env_.server().route(kInstaller + ".sha1", Reply::ok(sha1_hex(installer) + "\n", "text/plain"));
    const std::string w = "1.8.9-11.15.1.2318-1.8.9";
    // The server has the JAR under its "-universal" name, while the install stores it without that
    // suffix. A loader asking for the plain name would get no file here.
    env_.server().route("/forge-maven/net/minecraftforge/forge/" + w + "/forge-" + w + "-universal.jar",
                        Reply::file(bytes("forge")));
    // This entry has no url of its own in the profile, so it must come from the default libraries
    // address, which LoaderEnv points at /mojang-libraries.
    env_.server().route("/mojang-libraries/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar",
                        Reply::file(bytes("launchwrapper")));
    // The profile gives this base address with three trailing slashes, yet the route has one. The
    // download works only if the slashes are folded before the path is joined on.
    env_.server().route("/scala/org/scala-lang/scala-library/2.11.1/scala-library-2.11.1.jar", Reply::file(bytes("scala")));
    env_.server().route("/forge-maven/net/minecraftforge/other/1/other-1.jar", Reply::file(bytes("other")));
    publish_vanilla();
  }
  // Takes the real 1.8.9 document and points its client download at the loopback server, with the
  // hash and size of kClient. All three must change together, or the document would describe a
  // different file from the one served.
  void publish_vanilla() {
    json version = json::parse(test::loaders::fixture_text("mojang/1.8.9.json"));
    version["downloads"]["client"]["url"] = env_.server().url("/mojang/client-1.8.9.jar");
    version["downloads"]["client"]["sha1"] = sha1_hex(kClient);
    version["downloads"]["client"]["size"] = kClient.size();
    // Kept so that a test can compare the document the install stored with the one served.
    vanilla_ = version;
    env_.server().route("/mojang/v/1.8.9.json", Reply::json(version.dump()));
    env_.server().route("/mojang/client-1.8.9.jar", Reply::file(kClient));
    json manifest = {{"latest", {{"release", "1.8.9"}}},
                     {"versions", {{{"id", "1.8.9"}, {"url", env_.server().url("/mojang/v/1.8.9.json")}}}}};
    env_.server().route("/mojang/mc/game/version_manifest_v2.json", Reply::json(manifest.dump()));
  }
  stdfs::path lib(const std::string& rel) const { return env_.game_dir() / "libraries" / rel; }

  const std::string kClient = "the 1.8.9 client";
  LoaderEnv env_;
  json vanilla_;
};

// Follows one whole install, then repeats it to show what is not done twice.
TEST_F(ForgeInstall, InstallsTheVersionLibrariesAndClientJarFromTheInstaller) {
  json profile = install_profile();
  // The logo comes first in the archive, so the profile has to be found by name and not by
  // position. It is indented by four here and expected with two below, which shows that
  // versionInfo is parsed and written anew instead of being cut out as text.
  publish(make_zip({{"big_logo.png", "png"}, {"install_profile.json", profile.dump(4)}}));
  test::LogCapture logs;

  auto id = install_forge_loader("1.8.9", Progress::Emit);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, kForgeVersionId);

  const stdfs::path dir = env_.game_dir() / "versions" / *id;
  const std::string written = read_file(dir / (*id + ".json"));
  EXPECT_EQ(written, profile["versionInfo"].dump(2));
  const std::string w = "1.8.9-11.15.1.2318-1.8.9";
  EXPECT_EQ(read_file(lib("net/minecraftforge/forge/" + w + "/forge-" + w + ".jar")), bytes("forge"))
      << "the universal JAR under the plain name";
  EXPECT_EQ(read_file(lib("net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar")), bytes("launchwrapper"));
  EXPECT_EQ(read_file(lib("org/scala-lang/scala-library/2.11.1/scala-library-2.11.1.jar")), bytes("scala"));
  EXPECT_EQ(read_file(lib("net/minecraftforge/other/1/other-1.jar")), bytes("other"));
  // Both skipped entries with a readable name belong to group a.b and would be stored under "a",
  // so the missing folder covers the two at once.
  EXPECT_FALSE(stdfs::exists(lib("a")));
  EXPECT_TRUE(logs.has("Downloading 4 Forge libraries via DownloadManager"));

  // The vanilla base came first, then its JAR was copied.
  EXPECT_TRUE(logs.has("Vanilla version 1.8.9 not found, downloading before Forge install"));
  // Compared as parsed JSON, so the spacing of the stored file does not matter.
  EXPECT_EQ(json::parse(read_file(env_.game_dir() / "versions/1.8.9/1.8.9.json")), vanilla_);
  EXPECT_EQ(read_file(dir / (*id + ".jar")), kClient);
  EXPECT_TRUE(is_forge_installed("1.8.9"));

  auto events = env_.events();
  // The total is left open and the last events are addressed from the end. The check has to be an
  // ASSERT, since size() - 2 would wrap around on a shorter list.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0].payload["item"], "forge-installer");
  EXPECT_EQ(events[1].payload["item"], "install_profile.json");
  EXPECT_EQ(events[1].payload["current"], 30);
  EXPECT_EQ(events[2].payload["item"], "libraries");
  EXPECT_EQ(events[2].payload["current"], 50);
  EXPECT_EQ(events[events.size() - 2].payload["current"], 90);
  // Compares the text, so the order of the keys counts too. Event keeps its payload in an
  // ordered_json for this reason.
  EXPECT_EQ(events.back().payload.dump(),
            R"({"status":"Forge installed successfully!","current":100,"total":100,"item":"complete"})");

  // Again: every library file exists, so no manager and no fetch; the JAR copy stays.
  env_.server().clear_log();
  test::LogCapture again_logs;
  ASSERT_TRUE(install_forge_loader("1.8.9", Progress::Silent).ok());
  EXPECT_FALSE(again_logs.has("Forge libraries"));
  // The three are the JAR, the .sha256 that has no route in this test, and the .sha1 used in its
  // place.
  EXPECT_EQ(env_.server().requests().size(), 3u) << "the installer and its digest files only";
}

// Walks through a wrong digest, no digest and a better digest with the same installer bytes,
// changing just the digest routes.
TEST_F(ForgeInstall, TheInstallerMustMatchItsPublishedDigest) {
  const std::string installer = make_zip({{"install_profile.json", install_profile().dump()}});
  publish(installer);
  env_.server().route(kInstaller + ".sha1", Reply::ok(sha1_hex("something else"), "text/plain"));
  auto wrong = install_forge_loader("1.8.9", Progress::Silent);
  ASSERT_FALSE(wrong.ok());
  // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
  // with". The rest of the message is left open.
  EXPECT_EQ(wrong.error().rfind("Failed to verify Forge installer: SHA1 mismatch", 0), 0u) << wrong.error();

  env_.server().route(kInstaller + ".sha1", Reply::status_only(404));
  auto missing = install_forge_loader("1.8.9", Progress::Silent);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Failed to verify Forge installer: no SHA-256 or SHA-1 checksum", 0), 0u)
      << missing.error();
  // Neither refused install got as far as creating the versions folder, so the digest is checked
  // before anything is written there.
  EXPECT_FALSE(stdfs::exists(env_.game_dir() / "versions"));

  // A SHA-256 beside it is preferred.
  env_.server().route(kInstaller + ".sha256",
                      Reply::ok(test::loaders::digest_hex(net::HashKind::Sha256, installer) + "  installer.jar\n"));
  // The .sha1 route still answers 404, so this success rests on the SHA-256 alone. Its reply has
  // the digest, two spaces and a file name, and the digest must be picked out of that line.
  EXPECT_TRUE(install_forge_loader("1.8.9", Progress::Silent).ok());
}

TEST_F(ForgeInstall, InstallerFailuresNameTheirStep) {
  struct Case {
    std::string installer;
    std::string error_prefix;
  };
  // The rows follow the order of the steps: open the ZIP, find the profile, parse it, find
  // versionInfo, read its id, create the folder. The id "../escape" would leave the versions
  // folder and is stopped at the last of these. In the final row the profile unpacks to 64u << 20
  // = 67,108,864 bytes, eight times the 8 MiB limit named in the error.
  const Case cases[] = {
      {"<html>not found</html>", "Failed to open Forge installer as ZIP: "},
      {make_zip({{"other.json", "{}"}}), "Failed to find install_profile.json in Forge installer: "},
      {make_zip({{"install_profile.json", "{oops"}}), "Failed to parse Forge install_profile.json: "},
      {make_zip({{"install_profile.json", R"({"install":{}})"}}), "Forge installer missing versionInfo section"},
      {make_zip({{"install_profile.json", R"({"versionInfo":{"id":5}})"}}), "Forge versionInfo missing id field"},
      {make_zip({{"install_profile.json", R"({"versionInfo":{"id":"../escape"}})"}}),
       "Failed to create Forge version directory: "},
      // A profile that would unpack to far more than any profile is refused before it is held.
      {test::make_bomb(test::BombFormat::Zip, {}, "install_profile.json", 64u << 20),
       "Failed to find install_profile.json in Forge installer: the archive unpacks to more than 8 MiB"},
  };
  for (const auto& c : cases) {
    // Replaces the installer and its .sha1 together, so no row fails on the digest left by the row
    // before it.
    publish(c.installer);
    auto got = install_forge_loader("1.8.9", Progress::Silent);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind(c.error_prefix, 0), 0u) << got.error();
  }
  env_.server().route(kInstaller, Reply::status_only(404));
  auto absent = install_forge_loader("1.8.9", Progress::Silent);
  EXPECT_EQ(absent.error(), "Failed to download Forge installer: HTTP 404 Not Found");
}

// One library of four is made to fail, to show what stays on disk and what is reported.
TEST_F(ForgeInstall, FailedLibrariesAreReportedAndKeepTheVersionJson) {
  publish(make_zip({{"install_profile.json", install_profile().dump()}}));
  // Must come after publish(), which routes the good bytes. The profile still has the SHA-1 of
  // "library scala", so the download arrives but does not match.
  env_.server().route("/scala/org/scala-lang/scala-library/2.11.1/scala-library-2.11.1.jar", Reply::file("tampered"));
  auto got = install_forge_loader("1.8.9", Progress::Silent);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Failed to download 1/4 Forge libraries: org.scala-lang:scala-library:2.11.1");
  // The version document is written before the libraries are fetched and is not rolled back when
  // one of them fails.
  EXPECT_TRUE(stdfs::exists(env_.game_dir() / "versions" / kForgeVersionId / (std::string(kForgeVersionId) + ".json")));
  // The rejected bytes are not left at the final path, where a later install would take the file
  // as present and skip it.
  EXPECT_FALSE(stdfs::exists(lib("org/scala-lang/scala-library/2.11.1/scala-library-2.11.1.jar")));
  // reports() waits for the post to arrive, since it may still be under way when the install
  // returns.
  auto reports = env_.reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["action"], "downloadForgeLibraries");
  EXPECT_EQ(reports[0]["modLoader"], "Forge");
  EXPECT_TRUE(reports[0]["metadata"].contains("connectivity"));
}

// An unsupported version is turned down before any side effect: no log line, no request and no
// event, even with Progress::Emit.
TEST(ForgeVersions, OnlyTheOneBuildFor189) {
  LoaderEnv env;
  // The second value has a trailing space, so the version is compared exactly and not trimmed.
  for (const std::string v : {"1.8.8", "1.8.9 ", "1.21.1"}) {
    test::LogCapture logs;
    EXPECT_EQ(get_forge_version(v).error(), "Forge is not supported for Minecraft " + v);
    EXPECT_EQ(install_forge_loader(v, Progress::Emit).error(), "Forge is not supported for Minecraft " + v);
    EXPECT_TRUE(logs.lines().empty());
  }
  EXPECT_TRUE(env.server().requests().empty());
  EXPECT_TRUE(env.events().empty());
  EXPECT_EQ(*get_forge_version("1.8.9"), "1.8.9-forge1.8.9-11.15.1.2318-1.8.9");

  test::LogCapture logs;
  // LoaderEnv does not create the versions folder, so the lookup cannot list it. That is logged
  // and answered as "not installed", not as an error.
  EXPECT_FALSE(is_forge_installed("1.8.9"));
  EXPECT_TRUE(logs.has("Failed to read versions directory: "));
  // A folder with a fitting name is not enough; it must hold a document named after itself. The id
  // used here is not the pinned build, so any fitting Forge folder for 1.8.9 counts.
  write_file(env.game_dir() / "versions/1.8.9-forge-x/other.json", "{}");
  EXPECT_FALSE(is_forge_installed("1.8.9"));
  write_file(env.game_dir() / "versions/1.8.9-forge-x/1.8.9-forge-x.json", "{}");
  EXPECT_TRUE(is_forge_installed("1.8.9"));
}

// Checks forge_library on its own, with no server and no files.
TEST(ForgeLibraries, AddressAndPathOfEachEntry) {
  struct Case {
    const char* library;
    const char* url;  // "" when skipped
    const char* path;
    const char* sha1;
  };
  // Rows 1 and 2 show that "-universal" is added for the exact artifact "forge", not for "forgex",
  // and only to the address. Rows 1 to 3 give the base with one, no and three trailing slashes and
  // get one slash each time. Row 3 also drops the fourth name part. In row 4 the first checksum is
  // a number, so there is none, and "abc" behind it is not tried. Rules that are not an array are
  // ignored in row 5, while the array in row 6 makes the entry skipped.
  const Case cases[] = {
      {R"({"name":"net.minecraftforge:forge:W","url":"http://m/"})", "http://m/net/minecraftforge/forge/W/forge-W-universal.jar",
       "net/minecraftforge/forge/W/forge-W.jar", ""},
      {R"({"name":"net.minecraftforge:forgex:W","url":"http://m"})", "http://m/net/minecraftforge/forgex/W/forgex-W.jar",
       "net/minecraftforge/forgex/W/forgex-W.jar", ""},
      {R"({"name":"a.b:c:1:natives","url":"http://m///","checksums":["abc"]})", "http://m/a/b/c/1/c-1.jar", "a/b/c/1/c-1.jar", "abc"},
      {R"({"name":"a:c:1","checksums":[1,"abc"]})", "http://lib/a/c/1/c-1.jar", "a/c/1/c-1.jar", ""},
      {R"({"name":"a:c:1","rules":"disallow"})", "http://lib/a/c/1/c-1.jar", "a/c/1/c-1.jar", ""},
      {R"({"name":"a:c:1","rules":[{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}]})", "", "", ""},
      {R"({"name":"a:c"})", "", "", ""},
      {R"({"url":"http://m/"})", "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = forge_library(json::parse(c.library), "http://lib/");
    // An empty url marks an entry that must be skipped; its first character is then the
    // terminating zero.
    if (!*c.url) {
      EXPECT_FALSE(got.has_value()) << c.library;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.library;
    EXPECT_EQ(got->url, c.url);
    EXPECT_EQ(got->path, c.path);
    // A missing digest is compared as "", so a row with "" expects no checksum.
    EXPECT_EQ(got->sha1.value_or(""), c.sha1);
  }
}

}  // namespace
}  // namespace corvalith::commands::loaders
