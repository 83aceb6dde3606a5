/*
 * Exercises the path from a version's library list to a flat folder of native files: finding the
 * jars for a platform, downloading absent ones, unpacking them and recording the result in a
 * marker file. Most tests build a LaunchConfig from a JSON library array, place or serve jars at
 * the paths it names, then compare the folder listing and the captured log. The last ones call
 * extract_native_jar directly to test its bounds and its errors on unreadable jars.
 */
#include "commands/launcher/natives.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "../../support/log_capture.h"
#include "minecraft/version/version_model.h"
#include "../../support/fixture_server.h"
#include "../../support/archive_bomb.h"
#include "core/archive.h"
#include "launch_fixtures.h"
#include "net/checksum.h"

namespace corvalith::commands::launcher {
namespace {

namespace stdfs = std::filesystem;
using test::launch::GameHome;
using test::launch::read_file;
using test::launch::write_file;

// Builds a jar with the `zip` tool from files laid out under `stage`, entries named as given
// (relative to stage/inner, so "../x" names climb out).
void zip_jar(const stdfs::path& jar, const stdfs::path& stage, const std::vector<std::string>& names) {
  // zip runs from stage/inner so that entry names are stored exactly as passed. Single quotes keep
  // the shell from interpreting backslashes, which also means that no path or name may contain a
  // single quote. A failed ASSERT here returns from this helper but does not stop the calling
  // test.
  stdfs::create_directories(jar.parent_path());
  std::string cmd = "cd '" + (stage / "inner").string() + "' && zip -q '" + jar.string() + "'";
  for (const auto& n : names) cmd += " '" + n + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Lists one level and includes directories, so a jar folder recreated inside the natives folder
// would show up as an extra name. The set makes comparison independent of the order in which the
// file system returns entries.
std::set<std::string> listing(const stdfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Wraps a JSON array of libraries in an otherwise minimal 1.8.9 document and parses it with the
// real parser, so rules and classifiers are read as they would be from disk. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
minecraft::launch::LaunchConfig config_with(const GameHome& home, const std::string& libraries_json) {
  minecraft::launch::LaunchConfig c;
  c.version_id = "1.8.9";
  c.base_version = "1.8.9";
  c.game_data_dir = home.game_data();
  auto v = minecraft::version::parse_version_details(
      R"({"id":"1.8.9","type":"release","mainClass":"M","assets":"1.8","downloads":{"client":{"sha1":"","size":0,"url":""}},
          "assetIndex":{"id":"1.8","sha1":"","size":0,"totalSize":0,"url":""},"libraries":)" + libraries_json + "}");
  EXPECT_TRUE(v.ok()) << v.error();
  c.version = *v;
  return c;
}

TEST(Natives, OnlyNativeFilesInsideTheFolderAreUnpackedFlat) {
  GameHome home;
  const auto stage = home.root() / "stage";
  write_file(stage / "inner/linux/x64/org/lwjgl/liblwjgl.so", "so-bytes");
  write_file(stage / "inner/windows/x64/lwjgl.dll", "dll");
  write_file(stage / "inner/META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
  write_file(stage / "inner/META-INF/hidden.so", "meta");
  write_file(stage / "inner/org/lwjgl/Version.class", "class");
  // This sits one level above inner, which is where zip looks for the name ../evil.so.
  write_file(stage / "evil.so", "escaped");
  // A backslash is an ordinary file name character on this system, so this is a single file inside
  // inner. Its entry name climbs out only for code that treats backslashes as separators.
  write_file(stage / "inner/..\\back.so", "escaped too");
  const auto jar = home.game_data() / "libraries/org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar";
  zip_jar(jar, stage, {"linux/x64/org/lwjgl/liblwjgl.so", "windows/x64/lwjgl.dll", "META-INF/MANIFEST.MF",
                       "META-INF/hidden.so", "org/lwjgl/Version.class", "../evil.so", "..\\back.so"});

  const auto natives = home.game_data() / "versions/1.8.9/natives";
  // There is no marker yet, so the folder counts as not extracted and this leftover has to be gone
  // afterwards.
  write_file(natives / "stale.so", "old");
  // The first library resolves to the jar built above. The second points to the same jar but is
  // ruled out by its osx rule, so the jar must not be unpacked twice. The third uses the newer
  // form, where the artifact's own file name marks it as native, and its jar is absent: that is
  // logged and does not fail the call.
  const auto c = config_with(home, R"([
    {"name":"org.lwjgl.lwjgl:lwjgl-platform:2.9.4","natives":{"linux":"natives-linux","windows":"natives-windows-${arch}"},
     "downloads":{"classifiers":{"natives-linux":{"path":"org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar","sha1":"","size":1,"url":""}}}},
    {"name":"only:osx:1","rules":[{"action":"allow","os":{"name":"osx"}}],"natives":{"linux":"natives-linux"},
     "downloads":{"classifiers":{"natives-linux":{"path":"org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar","sha1":"","size":1,"url":""}}}},
    {"name":"missing:jar:1","downloads":{"artifact":{"path":"missing/jar-1-natives-linux.jar","sha1":"","size":1,"url":""}}}
  ])");
  test::LogCapture logs;
  ASSERT_TRUE(ensure_natives_extracted(c, natives).ok());
  // Files are chosen by type and not by platform, so the .dll is unpacked on Linux too. hidden.so
  // has a native extension and is still left out because it lies under META-INF.
  EXPECT_EQ(listing(natives), (std::set<std::string>{"liblwjgl.so", "lwjgl.dll", ".extracted_marker"}));
  EXPECT_EQ(read_file(natives / "liblwjgl.so"), "so-bytes");
  // This is where ../evil.so would land if it were resolved against the natives folder.
  EXPECT_FALSE(stdfs::exists(home.game_data() / "versions/1.8.9/evil.so"));
  EXPECT_FALSE(stdfs::exists(stage / "inner/evil.so"));
  // The marker holds the version id and the number of library entries in the document. Here that
  // is 3, counting the ruled-out and the missing one, and not the 2 files unpacked.
  EXPECT_EQ(read_file(natives / ".extracted_marker"), "1.8.9:3");
  EXPECT_TRUE(logs.has("Extracted 2 files from org.lwjgl.lwjgl:lwjgl-platform:2.9.4"));
  EXPECT_TRUE(logs.has("Modern native JAR not found: " + (home.game_data() / "libraries/missing/jar-1-natives-linux.jar").string()));
  // One line for ../evil.so and one for ..\back.so.
  EXPECT_EQ(logs.matching("its name leaves the natives folder").size(), 2u);

  // The marker with trailing white space still counts; another count re-extracts.
  write_file(natives / ".extracted_marker", "1.8.9:3 \n");
  // This file serves as a probe: it survives when extraction is skipped and disappears when the
  // folder is rebuilt.
  write_file(natives / "kept.so", "x");
  ASSERT_TRUE(ensure_natives_extracted(c, natives).ok());
  EXPECT_TRUE(stdfs::exists(natives / "kept.so"));
  write_file(natives / ".extracted_marker", "1.8.9:4");
  ASSERT_TRUE(ensure_natives_extracted(c, natives).ok());
  EXPECT_FALSE(stdfs::exists(natives / "kept.so"));
}

TEST(Natives, WindowsProfileUsesTheArchClassifierAndArtifactNatives) {
  GameHome home;
  const auto stage = home.root() / "stage";
  write_file(stage / "inner/a/twitch.dll", "64");
  zip_jar(home.game_data() / "libraries/t/twitch-natives-windows-64.jar", stage, {"a/twitch.dll"});
  write_file(stage / "inner/b/lwjgl.dll", "modern");
  zip_jar(home.game_data() / "libraries/l/lwjgl-3.3.3-natives-windows.jar", stage, {"b/lwjgl.dll"});
  // For Windows, ${arch} becomes 64, which selects natives-windows-64. The second library has no
  // natives map and is picked up through its artifact path and its rule. The third asks for a
  // classifier its document does not offer, which is logged without failing the call.
  const auto c = config_with(home, R"([
    {"name":"tv.twitch:twitch-platform:6.5","natives":{"windows":"natives-windows-${arch}"},
     "downloads":{"classifiers":{"natives-windows-64":{"path":"t/twitch-natives-windows-64.jar","sha1":"","size":1,"url":""}}}},
    {"name":"org.lwjgl:lwjgl:3.3.3:natives-windows","rules":[{"action":"allow","os":{"name":"windows"}}],
     "downloads":{"artifact":{"path":"l/lwjgl-3.3.3-natives-windows.jar","sha1":"","size":1,"url":""}}},
    {"name":"late:lib:1","natives":{"windows":"natives-windows"},
     "downloads":{"classifiers":{"natives-osx":{"path":"x/late-natives-osx.jar","sha1":"","size":1,"url":""}}}}
  ])");
  const auto natives = home.game_data() / "versions/1.8.9/natives";
  {
    // The block ends this capture before the second one below begins.
    test::LogCapture logs;
    ASSERT_TRUE(extract_natives(c, natives, platform::windows_profile()).ok());
    // Each library's lookup lines sit with its own extraction, in library order.
    std::vector<std::string> order;
    // Keeps only the lookup and extraction messages, so unrelated log lines cannot disturb the
    // exact comparison. Both jars hold one file, hence the match on "Extracted 1".
    for (const auto& l : logs.lines())
      if (l.message.find("native ") != std::string::npos || l.message.find("JAR") != std::string::npos ||
          l.message.find("Classifier") != std::string::npos || l.message.find("Extracted 1") != std::string::npos)
        order.push_back(l.message);
    const std::vector<std::string> expected{
        "Looking for native classifier 'natives-windows-64' in library 'tv.twitch:twitch-platform:6.5'",
        "Native JAR path: " + (home.game_data() / "libraries/t/twitch-natives-windows-64.jar").string() +
            " (exists: true)",
        "Extracted 1 files from tv.twitch:twitch-platform:6.5",
        "Modern native JAR: " + (home.game_data() / "libraries/l/lwjgl-3.3.3-natives-windows.jar").string() +
            " (exists: true)",
        "Extracted 1 files from org.lwjgl:lwjgl:3.3.3:natives-windows (modern format)",
        "Looking for native classifier 'natives-windows' in library 'late:lib:1'",
        "Classifier 'natives-windows' not found in classifiers: [\"natives-osx\"]",
    };
    EXPECT_EQ(order, expected);
  }
  // extract_natives writes no marker itself; that is left to ensure_natives_extracted.
  EXPECT_EQ(listing(natives), (std::set<std::string>{"twitch.dll", "lwjgl.dll"}));
  // On this system neither applies: nothing is unpacked, and the marker is still written.
  test::LogCapture logs;
  // Without a marker the folder is rebuilt, so the two Windows files from the first part vanish as
  // well.
  ASSERT_TRUE(ensure_natives_extracted(c, natives).ok());
  EXPECT_TRUE(logs.has("No native libraries were extracted! This may cause LWJGL to fail."));
  EXPECT_EQ(listing(natives), (std::set<std::string>{".extracted_marker"}));
}

TEST(Natives, MissingJarsAreDownloadedAndFailuresNamed) {
  GameHome home;
  test::FixtureServer server;
  const std::string jar = "native jar bytes";
  net::Digest sha1(net::HashKind::Sha1);
  sha1.update(jar);
  server.route("/n/present.jar", test::Reply::file(jar));
  server.route("/n/gone.jar", test::Reply::status_only(404));
  // Builds one library entry whose linux classifier points at the fixture server. Literal braces
  // are doubled because the text is a fmt format string. The size is that of the served bytes, so
  // a successful download satisfies both size and digest.
  auto lib = [&](const std::string& name, const std::string& file, const std::string& digest) {
    return fmt::format(R"({{"name":"{}","natives":{{"linux":"natives-linux"}},"downloads":{{"classifiers":{{"natives-linux":
      {{"path":"n/{}","sha1":"{}","size":{},"url":"{}"}}}}}}}})", name, file, digest, jar.size(), server.url("/n/" + file));
  };
  const auto c = config_with(home, "[" + lib("a:present:1", "present.jar", sha1.finish_hex()) + "]");
  test::LogCapture logs;
  ASSERT_TRUE(download_missing_natives(c).ok());
  EXPECT_EQ(read_file(home.game_data() / "libraries/n/present.jar"), jar);
  EXPECT_TRUE(logs.has("Natives downloaded: 1 succeeded"));
  // The second call finds the jar on disk, so the request count stays at 1.
  ASSERT_TRUE(download_missing_natives(c).ok());
  EXPECT_EQ(server.count("/n/present.jar"), 1u);
  EXPECT_TRUE(logs.has("All native JARs already present, skipping download"));

  // The digest 00 plays no part, since the server answers 404 and there are no bytes to check.
  const auto broken = config_with(home, "[" + lib("b:gone:1", "gone.jar", "00") + "]");
  net::RetryClock fast;
  fast.scale = 0.0;
  auto st = download_missing_natives(broken, platform::current_profile(), fast);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to download 1 native JARs: b:gone:1 (natives-linux)");
  EXPECT_TRUE(logs.has("  Native 'b:gone:1 (natives-linux)': "));
}

TEST(Natives, FolderThatCannotBeMadeLeavesNoMarker) {
  GameHome home;
  // A regular file in place of the parent folder makes directory creation fail whatever the user's
  // permissions are.
  write_file(home.game_data() / "versions/1.8.9", "a file where the folder should be");
  const auto c = config_with(home, "[]");
  auto st = ensure_natives_extracted(c, home.game_data() / "versions/1.8.9/natives");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to create natives directory: ", 0), 0u);
}

TEST(Natives, ABombJarStopsAtItsBoundAndLeavesNoneOfItsFiles) {
  GameHome home;
  const auto jar = home.root() / "bomb-natives-linux.jar";
  // liba.so comes first and is small enough to unpack, so the empty folder at the end shows that
  // files already written are removed when a later entry fails. The second entry unpacks to 64 MiB
  // (64 shifted left by 20 bits).
  write_file(jar, test::make_bomb(test::BombFormat::Zip, {{"liba.so", "first"}}, "libbomb.so", 64u << 20));
  const auto out = home.root() / "natives";
  // The folder is made up front because is_empty throws on a path that does not exist.
  stdfs::create_directories(out);
  auto n = extract_native_jar(jar, out);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().starts_with("Failed to write file " + (out / "libbomb.so").string() +
                                    ": the archive unpacks to more than "))
      << n.error();
  EXPECT_TRUE(stdfs::is_empty(out));
}

// A jar of more entries than the bound is refused before it writes a file; one at the bound
// unpacks its natives.
TEST(Natives, AJarPastTheEntryBoundWritesNothing) {
  GameHome home;
  const auto out = home.root() / "natives";
  stdfs::create_directories(out);
  const auto jar = home.root() / "many-natives-linux.jar";
  // That makes 65537 entries, one over the limit. They are all .so names, so writing even one
  // before the count is checked would leave a visible file.
  write_file(jar, test::make_entries(test::BombFormat::Zip, archive::kMaxEntries + 1,
                                     [](size_t i) { return "lib" + std::to_string(i) + ".so"; }));
  auto n = extract_native_jar(jar, out);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Failed to read ZIP entry: the archive holds more than 65536 entries");
  EXPECT_TRUE(stdfs::is_empty(out));

  // Exactly 65536 entries: index 0 is a native file and the other 65535 are classes. The limit
  // therefore applies to the entries in the jar, while the returned count covers just the files
  // unpacked.
  write_file(jar, test::make_entries(test::BombFormat::Zip, archive::kMaxEntries, [](size_t i) {
               return i == 0 ? std::string("liblwjgl.so") : "org/lwjgl/C" + std::to_string(i) + ".class";
             }));
  n = extract_native_jar(jar, out);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(listing(out), std::set<std::string>{"liblwjgl.so"});
}

TEST(Natives, BrokenJarIsReported) {
  GameHome home;
  write_file(home.root() / "bad.jar", "not a zip");
  auto n = extract_native_jar(home.root() / "bad.jar", home.root() / "out");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().rfind("Failed to read JAR as ZIP: ", 0), 0u);
  // A missing file fails at opening, before any ZIP parsing, and so gives a different message from
  // the unreadable one above.
  EXPECT_EQ(extract_native_jar(home.root() / "none.jar", home.root()).error().rfind("Failed to open JAR: ", 0), 0u);
}

}  // namespace
}  // namespace corvalith::commands::launcher
