/*
 * Runs download_vanilla_for_loader against a local server that plays the version manifest, the
 * version document and the client JAR. The fixture rewrites a real version document so that its
 * client download points at that server, then each test changes routes or files on disk and
 * fetches again. Results are read from the version's folder, the returned error and the server's
 * request log.
 */
#include "commands/loaders/vanilla_base.h"

#include <gtest/gtest.h>

#include "commands/loaders/loader_support.h"
#include "loader_env.h"
#include "net/http_presets.h"
#include "support/log_capture.h"

namespace corvalith::commands::loaders {
namespace {

using nlohmann::json;
using test::Reply;
using test::loaders::LoaderEnv;
using test::loaders::read_file;
using test::loaders::sha1_hex;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

class VanillaBase : public ::testing::Test {
 protected:
  VanillaBase() : client_(net::client_preset(net::ClientPreset::Installer)) {
    json doc = json::parse(test::loaders::fixture_text("mojang/1.21.1.json"));
    doc["downloads"]["client"]["url"] = env_.server().url("/jar");
    doc["downloads"]["client"]["sha1"] = sha1_hex("client");
    // The size and SHA1 must describe the served body: "client" is 6 bytes long.
    doc["downloads"]["client"]["size"] = 6;
    doc_ = doc;
    env_.server().route("/doc", Reply::json(doc.dump()));
    env_.server().route("/jar", Reply::file("client"));
    manifest({{{"id", "1.21.1"}, {"url", env_.server().url("/doc")}}});
  }
  // Tests call this again to swap the manifest between fetches.
  void manifest(json versions) {
    env_.server().route("/mojang/mc/game/version_manifest_v2.json",
                        Reply::json(json{{"versions", std::move(versions)}}.dump()));
  }
  Status fetch(const std::string& v) { return download_vanilla_for_loader(v, env_.game_dir(), client_); }
  stdfs::path dir() const { return env_.game_dir() / "versions/1.21.1"; }

  // Declared before client_, so it is constructed first and destroyed last.
  LoaderEnv env_;
  net::HttpClient client_;
  json doc_;
};

TEST_F(VanillaBase, FetchesWhatIsMissingAndNothingElse) {
  test::LogCapture logs;
  ASSERT_TRUE(fetch("1.21.1").ok());
  // The route serves the document compactly, while the stored file is indented by two spaces, so
  // it is serialised again and not copied byte for byte.
  EXPECT_EQ(read_file(dir() / "1.21.1.json"), doc_.dump(2));
  EXPECT_EQ(read_file(dir() / "1.21.1.jar"), "client");
  EXPECT_TRUE(logs.has("Downloaded vanilla version 1.21.1"));

  // Both present: no request at all.
  env_.server().clear_log();
  ASSERT_TRUE(fetch("1.21.1").ok());
  EXPECT_TRUE(env_.server().requests().empty());

  // The JAR missing: the JSON stays as it is, the JAR comes from the fresh document.
  write_file(dir() / "1.21.1.json", "{\"kept\":true}");
  stdfs::remove(dir() / "1.21.1.jar");
  ASSERT_TRUE(fetch("1.21.1").ok());
  EXPECT_EQ(read_file(dir() / "1.21.1.json"), "{\"kept\":true}");
  // The marker JSON on disk names no download, so these bytes can only have been found through the
  // server's document.
  EXPECT_EQ(read_file(dir() / "1.21.1.jar"), "client");
}

TEST_F(VanillaBase, FailuresNameTheStep) {
  struct Case {
    std::string version;
    json manifest;
    std::string error;
  };
  const std::string doc = env_.server().url("/doc");
  // Ids match exactly, so a trailing space is enough to miss. In the second case the first entry
  // with the id has no URL, and the complete entry after it is not used.
  const Case cases[] = {
      {"1.21.1 ", json::array({{{"id", "1.21.1"}, {"url", doc}}}), "Version 1.21.1  not found in manifest"},
      {"1.21.1", json::array({{{"id", "1.21.1"}}, {{"id", "1.21.1"}, {"url", doc}}}), "Version 1.21.1 not found in manifest"},
      {"1.21.1", json::array({{{"id", "1.21.1"}, {"url", env_.server().url("/nothing")}}}),
       "Failed to fetch version details for 1.21.1: HTTP 404 Not Found"},
      {"../1.21.1", json::array(), ""},
  };
  for (const auto& c : cases) {
    manifest(c.manifest);
    auto st = fetch(c.version);
    ASSERT_FALSE(st.ok()) << c.version;
    // An empty expected error means that only the failure itself is checked, not its wording.
    if (!c.error.empty()) EXPECT_EQ(st.error(), c.error);
  }
  // This is where versions/../1.21.1 would lead if the last case were used as a path.
  EXPECT_FALSE(stdfs::exists(env_.game_dir() / "1.21.1"));

  // A client JAR that is not the one the document names is never kept.
  manifest(json::array({{{"id", "1.21.1"}, {"url", doc}}}));
  env_.server().route("/jar", Reply::file("clienX"));
  // "clienX" has the same six bytes of length as "client", so only the digest can tell them apart.
  auto tampered = fetch("1.21.1");
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error().rfind("Failed to download client JAR for 1.21.1: SHA1 mismatch", 0), 0u) << tampered.error();
  EXPECT_FALSE(stdfs::exists(dir() / "1.21.1.jar"));
  // The document is written before the JAR is fetched, so a failed JAR leaves a folder with only
  // the JSON.
  EXPECT_TRUE(stdfs::exists(dir() / "1.21.1.json")) << "what was written before stays";
}

}  // namespace
}  // namespace corvalith::commands::loaders
