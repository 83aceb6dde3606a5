/*
 * Runs the NeoForge install with a real Java process: a small installer class is compiled once,
 * packed into a JAR with a mode and a version document, and served with its digest.
 * install_neoforge_loader then downloads, checks and runs it, rewrites the document it produced,
 * and copies its libraries into the game folder. The mode makes the installer succeed, fail or
 * hang, so each test picks one outcome. TMPDIR points into a folder of the fixture, which lets
 * tests see whether the working folder was removed. The tests at the end check versions, the
 * choice of Java and the library copy without running an installer.
 */
#include "commands/loaders/neoforge.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/java/runtimes.h"
#include "commands/loaders/loaders.h"
#include "loader_env.h"
#include "support/log_capture.h"
#include "test_paths.h"

namespace corvalith::commands::loaders {
namespace {

using nlohmann::json;
using test::Reply;
using test::loaders::digest_hex;
using test::loaders::make_zip;
using test::loaders::LoaderEnv;
using test::loaders::read_file;
using test::loaders::sha1_hex;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

// FakeInstaller.class, compiled once for the suite with the real javac.
class NeoForgeInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer because it must live from suite setup to teardown, longer than a single
    // fixture object.
    classes_ = new testing::TempDir();
    // The paths are in single quotes so that spaces survive the shell, and 2>&1 puts compiler
    // errors into the test output.
    const std::string cmd = "javac -d '" + classes_->path().string() + "' '" + std::string(CORVALITH_TEST_DATA_DIR) +
                            "/mods/FakeInstaller.java' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    delete classes_;
    classes_ = nullptr;
  }

  // From here on, temporary folders made through TMPDIR land in temp_. temp_ is declared before
  // tmpdir_, so its path exists when the variable is set.
  NeoForgeInstall() : tmpdir_("TMPDIR", (temp_.path()).string()) {}

  // The generated document: the real NeoForge shape with a wrong game version to be rewritten.
  static json generated_document() {
    json doc = json::parse(test::loaders::fixture_text("neoforge/neoforge-21.1.197.json"));
    doc["id"] = "neoforge-21.1.233";
    // The value to be rewritten is at index 3, after the first --fml.mcVersion. The same name
    // stands again at the end with no value after it, so a rewrite that looks one place ahead must
    // check the length first.
    doc["arguments"]["game"] = {"--fml.neoForgeVersion", "21.1.233", "--fml.mcVersion", "1.21", "--launchTarget",
                                "forgeclient", "--fml.mcVersion"};
    return doc;
  }

  // Packs the compiled class with a manifest that makes it the main class. mode is a build number,
  // "fail" or "hang". doc is the document the installer is to produce; the tests also pass one
  // that is not an object.
  std::string installer_jar(const std::string& mode, const json& doc = generated_document()) {
    return make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: FakeInstaller\r\n\r\n"},
                     {"FakeInstaller.class", read_file(classes_->path() / "FakeInstaller.class")},
                     {"mode.txt", mode},
                     {"version.json", doc.dump()}});
  }
  std::string installer_path(const std::string& n) {
    return "/neoforge-maven/releases/net/neoforged/neoforge/" + n + "/neoforge-" + n + "-installer.jar";
  }
  // Publishes a SHA-256 and no SHA-1. Calling it again for the same build replaces the JAR and its
  // digest together.
  void publish(const std::string& n, const std::string& jar) {
    env_.server().route(installer_path(n), Reply::file(jar));
    env_.server().route(installer_path(n) + ".sha256", Reply::ok(digest_hex(net::HashKind::Sha256, jar)));
  }
  // The vanilla 1.21.1 (which, here, names a parent of its own that names it back).
  void publish_vanilla() {
    json v1211 = json::parse(test::loaders::fixture_text("mojang/1.21.1.json"));
    // Makes a loop of two: 1.21.1 names base-1.21 as its parent, and that names 1.21.1. An install
    // that follows parents without remembering them would not end.
    v1211["inheritsFrom"] = "base-1.21";
    // Replaces the whole client entry, so the real file's size and hash do not stay behind beside
    // the new address. The base below has an address alone, which covers a download without a
    // digest.
    v1211["downloads"]["client"] = {{"url", env_.server().url("/mojang/c1211.jar")}, {"sha1", sha1_hex("c1211")}};
    json base = {{"id", "base-1.21"}, {"inheritsFrom", "1.21.1"},
                 {"downloads", {{"client", {{"url", env_.server().url("/mojang/cbase.jar")}}}}}};
    env_.server().route("/mojang/v/1.21.1.json", Reply::json(v1211.dump()));
    env_.server().route("/mojang/v/base-1.21.json", Reply::json(base.dump()));
    env_.server().route("/mojang/c1211.jar", Reply::file("c1211"));
    env_.server().route("/mojang/cbase.jar", Reply::file("cbase"));
    json manifest = {{"versions",
                      {{{"id", "1.21.1"}, {"url", env_.server().url("/mojang/v/1.21.1.json")}},
                       {{"id", "base-1.21"}, {"url", env_.server().url("/mojang/v/base-1.21.json")}}}}};
    env_.server().route("/mojang/mc/game/version_manifest_v2.json", Reply::json(manifest.dump()));
  }
  // Lists what is still in the private temporary folder; tests expect it to be empty after success
  // and failure alike.
  std::vector<std::string> temp_leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(temp_.path())) out.push_back(e.path().filename().string());
    return out;
  }

  static testing::TempDir* classes_;
  LoaderEnv env_;
  testing::TempDir temp_;
  testing::ScopedEnv tmpdir_;
};
// The pointer is null until SetUpTestSuite has run, so installer_jar() cannot be used before that.
testing::TempDir* NeoForgeInstall::classes_ = nullptr;

TEST_F(NeoForgeInstall, RunsTheCheckedInstallerAndTakesItsVersionAndLibraries) {
  publish("21.1.233", installer_jar("21.1.233"));
  publish_vanilla();
  // The name is one the later check expects to find unchanged: a library already in the game
  // folder wins over the installer's copy.
  const stdfs::path shared = env_.game_dir() / "libraries/com/example/shared/1/shared-1.jar";
  write_file(shared, "shared already in the game data");
  test::LogCapture logs;

  auto id = install_neoforge_loader("1.21.1", Progress::Emit);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "1.21.1-neoforge21.1.233");
  // No bundled JDK exists in the fresh environment, so the plain "java" of the search path is
  // used.
  EXPECT_TRUE(logs.has("Running NeoForge installer with Java: java"));

  json written = json::parse(read_file(env_.game_dir() / "versions" / *id / (*id + ".json")));
  json expected = generated_document();
  expected["id"] = *id;
  // The arguments are --fml.neoForgeVersion, 21.1.233, --fml.mcVersion, 1.21, so index 3 goes from
  // 1.21 to 1.21.1. Comparing whole documents also shows that nothing else was changed.
  expected["arguments"]["game"][3] = "1.21.1";
  EXPECT_EQ(written, expected) << "id and --fml.mcVersion rewritten, the trailing name left alone";
  EXPECT_EQ(written["inheritsFrom"], "1.21.1");

  // The whole chain, each once, stopping at the loop back to 1.21.1.
  EXPECT_EQ(read_file(env_.game_dir() / "versions/1.21.1/1.21.1.jar"), "c1211");
  EXPECT_EQ(read_file(env_.game_dir() / "versions/base-1.21/base-1.21.jar"), "cbase");
  // A count of one for each document shows that the loop between the two ended after a single
  // pass.
  EXPECT_EQ(env_.server().count("/mojang/v/1.21.1.json"), 1u);
  EXPECT_EQ(env_.server().count("/mojang/v/base-1.21.json"), 1u);

  EXPECT_EQ(read_file(env_.game_dir() / "libraries/net/neoforged/neoforge/21.1.233/neoforge-21.1.233-universal.jar"),
            "universal from the installer");
  EXPECT_EQ(read_file(shared), "shared already in the game data");
  EXPECT_TRUE(*is_neoforge_installed("1.21.1"));
  EXPECT_TRUE(temp_leftovers().empty()) << "the private install folder is removed";

  std::vector<std::string> items;
  for (const auto& e : env_.events()) items.push_back(e.payload["item"]);
  // The whole list is compared, so an extra, missing or reordered step fails the test.
  EXPECT_EQ(items, (std::vector<std::string>{"neoforge-installer", "installer", "version-json", "libraries", "complete"}));

  // Again: the vanilla chain is present, nothing of it is fetched.
  env_.server().clear_log();
  // The installer itself is downloaded and run again; it is the vanilla part that is skipped, seen
  // by the manifest not being asked for.
  ASSERT_TRUE(install_neoforge_loader("1.21.1", Progress::Silent).ok());
  EXPECT_EQ(env_.server().count("/mojang/mc/game/version_manifest_v2.json"), 0u);
}

// No vanilla version is published here, yet the error is the installer's own, so the installer
// runs before the vanilla chain is fetched. A failed run leaves neither a version folder nor a
// working folder.
TEST_F(NeoForgeInstall, AFailingInstallerAnswersItsErrorOutput) {
  publish("21.4.157", installer_jar("fail"));
  auto got = install_neoforge_loader("1.21.4", Progress::Silent);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "NeoForge installer failed: Processor failed: checksum mismatch");
  EXPECT_TRUE(temp_leftovers().empty());
  EXPECT_FALSE(stdfs::exists(env_.game_dir() / "versions/1.21.4-neoforge21.4.157"));
}

TEST_F(NeoForgeInstall, AnInstallerThatDoesNotEndIsStoppedAtTheLimit) {
  publish("21.1.233", installer_jar("hang"));
  // The limit is process-wide. It is set back right after the call and before the first ASSERT,
  // which would leave the test on failure and keep two seconds for the tests that follow.
  set_neoforge_installer_limit(std::chrono::seconds(2));
  auto got = install_neoforge_loader("1.21.1", Progress::Silent);
  set_neoforge_installer_limit(std::chrono::minutes(30));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "NeoForge installer failed: did not finish within 2 seconds");
  EXPECT_TRUE(temp_leftovers().empty());
}

TEST_F(NeoForgeInstall, AnUncheckedInstallerIsNeverRun) {
  const std::string jar = installer_jar("21.1.233");
  // Routed by hand and not through publish(), which would add a matching digest.
  env_.server().route(installer_path("21.1.233"), Reply::file(jar));
  auto missing = install_neoforge_loader("1.21.1", Progress::Silent);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Failed to verify NeoForge installer: no SHA-256 or SHA-1 checksum", 0), 0u)
      << missing.error();

  // The digest is that of the JAR with one more byte, so it is well formed but does not match.
  env_.server().route(installer_path("21.1.233") + ".sha1", Reply::ok(sha1_hex(jar + "x")));
  auto wrong = install_neoforge_loader("1.21.1", Progress::Silent);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().rfind("Failed to verify NeoForge installer: SHA1 mismatch", 0), 0u) << wrong.error();
  EXPECT_TRUE(temp_leftovers().empty()) << "not even written out";
}

TEST_F(NeoForgeInstall, GeneratedDocumentProblems) {
  // The JAR is served as build 21.1.233 but its mode is 21.11.42. The process ends normally, and
  // the missing document is noticed only when the expected name is looked up.
  publish("21.1.233", installer_jar("21.11.42"));  // writes its document under another name
  EXPECT_EQ(install_neoforge_loader("1.21.1", Progress::Silent).error(), "NeoForge installer did not produce version JSON");

  // A JSON array parses without error, so the type has to be checked before the id and the
  // arguments are rewritten.
  publish("21.1.233", installer_jar("21.1.233", json::array({1, 2})));
  EXPECT_EQ(install_neoforge_loader("1.21.1", Progress::Silent).error(), "Generated version JSON is not an object");
}

TEST(NeoForgeVersions, TheFourPinnedBuilds) {
  LoaderEnv env;
  struct Case {
    const char* minecraft;
    const char* id;
    uint32_t java;
  };
  // Each game version maps to one fixed build, and the id is the game version, "-neoforge" and the
  // build. The Java number is 21 for the 1.21 versions and 25 for 26.1.2.
  for (const Case& c : {Case{"1.21.1", "1.21.1-neoforge21.1.233", 21}, Case{"1.21.4", "1.21.4-neoforge21.4.157", 21},
                        Case{"1.21.11", "1.21.11-neoforge21.11.42", 21},
                        Case{"26.1.2", "26.1.2-neoforge26.1.2.68-beta", 25}}) {
    EXPECT_EQ(*get_neoforge_version(c.minecraft), c.id);
    EXPECT_EQ(neoforge_java_major(c.minecraft), c.java);
    EXPECT_FALSE(*is_neoforge_installed(c.minecraft));
  }
  // 1.21.2 lies between supported versions and the other has a trailing space, so neither the
  // nearest version nor a trimmed one is taken. The three functions answer with the same text.
  for (const std::string v : {"1.21.2", "1.21.1 "}) {
    const std::string text = "NeoForge is not supported for Minecraft " + v;
    EXPECT_EQ(install_neoforge_loader(v, Progress::Emit).error(), text);
    EXPECT_EQ(get_neoforge_version(v).error(), text);
    EXPECT_EQ(is_neoforge_installed(v).error(), text);
  }
  EXPECT_TRUE(env.server().requests().empty());
  EXPECT_TRUE(env.events().empty());

  // The document alone does not count as installed. This differs from Forge, where the document is
  // enough.
  write_file(env.game_dir() / "versions/1.21.1-neoforge21.1.233/1.21.1-neoforge21.1.233.json", "{}");
  EXPECT_FALSE(*is_neoforge_installed("1.21.1")) << "the universal JAR is missing";
}

TEST(NeoForgeJava, TheInstallerRunsOnTheJdkOfItsVersion) {
  LoaderEnv env;
  EXPECT_EQ(neoforge_installer_java("1.21.1"), "java");
  const auto jdk25 = java::default_executable(java::Runtime::NeoForgeJdk);
  // Any file at this path counts as the JDK being present; it is not started here.
  write_file(jdk25, "#!/bin/sh\n");
  EXPECT_EQ(neoforge_installer_java("1.21.1"), jdk25.string()) << "1.21.1 falls back to the JDK 25";
  EXPECT_EQ(neoforge_installer_java("26.1.2"), jdk25.string());
  // Removed so that just one JDK exists at a time and the next answers cannot come from the other.
  stdfs::remove(jdk25);
  const auto jdk21 = java::default_executable(java::Runtime::NeoForgeJdk21);
  write_file(jdk21, "#!/bin/sh\n");
  EXPECT_EQ(neoforge_installer_java("1.21.4"), jdk21.string());
  // The fallback goes one way: a 1.21 version may use the newer JDK, while 26.1.2 goes to the
  // system's java instead of the older one.
  EXPECT_EQ(neoforge_installer_java("26.1.2"), "java") << "never the JDK 21 for 26.1.2";
}

// The tree has one file of each kind: a new one two folders deep, one that exists on both sides
// with different content, and a link to a file outside the tree.
TEST(NeoForgeLibraries, CopyKeepsExistingFilesAndSkipsLinks) {
  testing::TempDir dir;
  const stdfs::path from = dir.path() / "from", to = dir.path() / "to";
  write_file(from / "a/b/new.jar", "new");
  write_file(from / "a/kept.jar", "from installer");
  write_file(to / "a/kept.jar", "already there");
  write_file(dir.path() / "secret", "outside");
  stdfs::create_symlink(dir.path() / "secret", from / "a/link.jar");
  // Skipping the existing file and the link is not an error, so the copy still reports success.
  ASSERT_TRUE(copy_dir_recursive(from, to).ok());
  EXPECT_EQ(read_file(to / "a/b/new.jar"), "new");
  EXPECT_EQ(read_file(to / "a/kept.jar"), "already there");
  // symlink_status looks at the link itself and does not follow it, so a copied link would be
  // found even if its target were gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(to / "a/link.jar")));
}

}  // namespace
}  // namespace corvalith::commands::loaders
