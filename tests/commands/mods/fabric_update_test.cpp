/*
 * Runs the Fabric status and update code against a local test server and a game folder prepared on
 * disk. The fixture plants profile p1 with an older loader and older API jars and serves a newer
 * loader; the tests then register a Modrinth answer, call compute_fabric_status or
 * update_fabric_loader_and_api, and check the returned status, the emitted phases, the files left
 * behind and the error text. Routes have to be registered before the call that uses them, and a
 * later registration for the same path replaces the earlier one. The last two tests work without
 * the fixture and check how installed versions are read from file names and how profiles.json is
 * parsed.
 */
#include "commands/mods/fabric_update.h"

#include <gtest/gtest.h>

#include "commands/loaders/loader_state.h"
#include "../loaders/loader_env.h"
#include "commands/mods/mods.h"
#include "lib/command.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "support/planted_links.h"

namespace corvalith::commands::mods {
namespace {

using loaders::installed_fabric_api_version;
using loaders::is_fabric_installed;
using loaders::load_profiles_file;
using nlohmann::json;
using test::Reply;
using test::loaders::digest_hex;
using test::loaders::LoaderEnv;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;

// The same string registers the reply and later looks up the requests that arrived, so both uses
// must stay identical.
const std::string kModrinthPath = "/modrinth/v2/project/fabric-api/version";

// GoogleTest builds a new fixture object for each test, so a test starts from the state planted by
// the constructor and changes only what it needs.
class FabricUpdate : public ::testing::Test {
 protected:
  // p1 starts outdated in both parts: loader 0.16.9 is installed while 0.16.10 is served. As plain
  // text "0.16.10" sorts before "0.16.9", so a simple string ordering would miss this update.
  FabricUpdate() {
    env_.write_profiles({{"p1", "1.21.1", "fabric"}, {"caps", "1.21.1", "Fabric"}, {"plain", "1.21.1", ""}});
    write_file(loader_dir("0.16.9") / "fabric-loader-0.16.9-1.21.1.json", "{}");
    write_file(mods() / "fabric-api-0.92.1+1.20.1.jar", "old api");
    // This name carries no version, yet a successful update has to remove it together with the
    // versioned jar, while the sodium jar has to stay.
    write_file(mods() / "fabric-api-old.jar", "older api");
    write_file(mods() / "sodium-0.6.jar", "another mod");
    serve_loader("0.16.10");
  }

  stdfs::path mods() const { return env_.game_dir() / "profiles/p1/mods"; }
  // The folder name holds the loader version first and the game version last; the installed state
  // is read back from this pattern.
  stdfs::path loader_dir(const std::string& v) const { return env_.game_dir() / "versions" / ("fabric-loader-" + v + "-1.21.1"); }

  // Registers the loader list with one stable entry and the profile JSON that an installation of
  // that loader downloads. Calling it again with "0.16.9" makes the installed loader the newest,
  // which leaves only the API outdated.
  void serve_loader(const std::string& latest) {
    env_.server().route("/v2/versions/loader/1.21.1",
                        Reply::json(json::array({{{"loader", {{"version", latest}, {"stable", true}}}}}).dump()));
    env_.server().route("/v2/versions/loader/1.21.1/" + latest + "/profile/json",
                        Reply::json(R"({"id":"x","inheritsFrom":"1.21.1","libraries":[]})"));
  }

  // A Modrinth version of the real shape (from a real answer), with our own files.
  static json version(const std::string& number, const std::string& type, json files) {
    // Fields that are not overwritten below keep the values of the fixture's first entry.
    json v = json::parse(test::loaders::fixture_text("modrinth/modrinth-versions-lithium.json"))[0];
    v["version_number"] = number;
    v["version_type"] = type;
    v["files"] = std::move(files);
    return v;
  }
  // Besides building the JSON entry this registers the download route, so a file that is listed
  // can also be fetched. The size comes from the served body, but the hashes are passed
  // separately, which lets a test publish a digest that does not fit the bytes.
  json file(const std::string& name, bool primary, const std::string& body, json hashes) {
    env_.server().route("/cdn/" + name, Reply::file(body));
    return {{"url", env_.server().url("/cdn/" + name)}, {"filename", name}, {"primary", primary},
            {"size", body.size()}, {"hashes", std::move(hashes)}, {"file_type", nullptr}};
  }
  // A beta first, then the release whose primary file is the second.
  json api_versions(const std::string& body = "new api") {
    // The SHA-512 is taken from the fixed text "new api" and not from the body, so
    // api_versions("tampered") yields a mismatch. The sha1 "0000" fits no body; the update
    // succeeds all the same, so the SHA-512 is what decides. Choosing the first version, or the
    // first file of the release, would give the beta or the sources jar.
    return json::array(
        {version("0.111.0-beta", "beta", json::array({file("fabric-api-0.111.0.jar", true, "beta", json::object())})),
         version("0.110.0+1.21.1", "release",
                 json::array({file("fabric-api-0.110.0+1.21.1-sources.jar", false, "sources", json::object()),
                              file("fabric-api-0.110.0+1.21.1.jar", true, body,
                                   {{"sha1", "0000"}, {"sha512", digest_hex(net::HashKind::Sha512, "new api")}})}))});
  }

  // The check inside the loop also runs for the tests that only want the phases: a payload whose
  // first key is not "message" fails them.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : env_.events("fabric-update-progress")) {
      EXPECT_EQ(e.payload.begin().key(), "message");
      out.push_back(e.payload["phase"]);
    }
    return out;
  }
  // A set makes the comparison independent of the order in which the directory is listed. The
  // iterator throws when the mods folder does not exist.
  std::set<std::string> mod_files() const {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(mods())) out.insert(e.path().filename().string());
    return out;
  }

  LoaderEnv env_;
};

// The installed API version is the whole "0.92.1+1.20.1" from the jar name. The newest is the
// release 0.110.0 although the beta 0.111.0 has the higher number and comes first.
TEST_F(FabricUpdate, StatusComparesInstalledWithNewest) {
  env_.server().route(kModrinthPath, Reply::json(api_versions().dump()));
  auto s = compute_fabric_status("p1");
  ASSERT_TRUE(s.ok()) << s.error();
  // Comparing the dumped text pins the key order and the explicit null for error, not just the
  // values.
  EXPECT_EQ(to_json(*s).dump(),
            R"({"minecraft_version":"1.21.1","current_loader_version":"0.16.9","latest_loader_version":"0.16.10",)"
            R"("current_api_version":"0.92.1+1.20.1","latest_api_version":"0.110.0+1.21.1",)"
            R"("loader_update_available":true,"api_update_available":true,"error":null})");
  // One status needs a single request for the version list.
  auto requests = env_.server().requests(kModrinthPath);
  ASSERT_EQ(requests.size(), 1u);

  // The loader name is compared with its letter case, so "Fabric" counts as not using Fabric, just
  // like an empty loader.
  EXPECT_EQ(compute_fabric_status("caps").error(), "This profile does not use Fabric");
  EXPECT_EQ(compute_fabric_status("plain").error(), "This profile does not use Fabric");
  EXPECT_EQ(compute_fabric_status("nobody").error(), "Profile nobody not found");
}

// A newest version that cannot be learned is no error of the status call: the value stays empty
// and the matching update flag stays false, so no update is offered on a guess.
TEST_F(FabricUpdate, UnreachableServicesLeaveTheNewestUnknown) {
  env_.server().route("/v2/versions/loader/1.21.1", Reply::status_only(503));
  // An empty list is a valid answer without a usable version, unlike the HTTP 500 served further
  // down, which is logged as a failure.
  env_.server().route(kModrinthPath, Reply::json("[]"));
  test::LogCapture logs;
  auto s = compute_fabric_status("p1");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(s->latest_loader_version.has_value());
  EXPECT_FALSE(s->latest_api_version.has_value());
  EXPECT_FALSE(s->loader_update_available);
  EXPECT_FALSE(s->api_update_available);
  EXPECT_TRUE(logs.has("Failed to fetch latest Fabric loader: Failed to fetch Fabric versions after 5 attempts"));
  env_.reports(1);  // the loader lookup reports its own failure

  env_.server().route(kModrinthPath, Reply::status_only(500));
  ASSERT_TRUE(compute_fabric_status("p1").ok());
  EXPECT_TRUE(logs.has("Failed to fetch latest Fabric API: Fabric API latest version: HTTP 500 Internal Server Error"));
}

// With both parts outdated the loader goes first, then the API, and "complete" ends the sequence.
TEST_F(FabricUpdate, UpdatesBothWithPhasesAndNewFilesInPlace) {
  env_.server().route(kModrinthPath, Reply::json(api_versions().dump()));
  auto s = update_fabric_loader_and_api("p1");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(phases(), (std::vector<std::string>{"updating_loader", "updating_api", "complete"}));
  EXPECT_FALSE(stdfs::exists(loader_dir("0.16.9")));
  EXPECT_TRUE(stdfs::exists(loader_dir("0.16.10") / "fabric-loader-0.16.10-1.21.1.json"));
  // Both old Fabric API jars are gone, including the one without a version in its name; the
  // unrelated mod is untouched.
  EXPECT_EQ(mod_files(), (std::set<std::string>{"fabric-api-0.110.0+1.21.1.jar", "sodium-0.6.jar"}));
  EXPECT_EQ(read_file(mods() / "fabric-api-0.110.0+1.21.1.jar"), "new api");
  EXPECT_FALSE(env_.events("mod-install-progress").empty()) << "the loader installation reports its own progress";
  // The returned status describes the state after the update, so current and newest agree and both
  // flags are false.
  EXPECT_EQ(s->current_loader_version, "0.16.10");
  EXPECT_EQ(s->current_api_version, "0.110.0+1.21.1");
  EXPECT_FALSE(s->loader_update_available || s->api_update_available);
}

TEST_F(FabricUpdate, OnlyTheOutdatedPartChanges) {
  serve_loader("0.16.9");
  env_.server().route(kModrinthPath, Reply::json(api_versions().dump()));
  ASSERT_TRUE(update_fabric_loader_and_api("p1").ok());
  EXPECT_EQ(phases(), (std::vector<std::string>{"updating_api", "complete"}));
  EXPECT_TRUE(stdfs::exists(loader_dir("0.16.9")));
  // The profile JSON is what a loader installation downloads, so a count of zero shows that the
  // current loader was not installed again.
  EXPECT_EQ(env_.server().count("/v2/versions/loader/1.21.1/0.16.9/profile/json"), 0u);

  // Nothing outdated any more: the status comes back and nothing is emitted.
  env_.clear_events();
  // Without clearing the events above, the phases of the first run would still be listed and the
  // checks for silence would fail.
  auto again = update_fabric_loader_and_api("p1");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(phases().empty());
  EXPECT_TRUE(env_.events().empty());
}

TEST_F(FabricUpdate, AFailedUpdateKeepsTheOldLoaderAndJar) {
  // The loader: its new profile is unavailable.
  env_.server().route("/v2/versions/loader/1.21.1/0.16.10/profile/json", Reply::status_only(404));
  env_.server().route(kModrinthPath, Reply::json(api_versions().dump()));
  // The API is outdated here too, but the loader step runs first and its failure ends the call.
  // The old jars are therefore still in place for the next part.
  auto loader = update_fabric_loader_and_api("p1");
  ASSERT_FALSE(loader.ok());
  EXPECT_EQ(loader.error().rfind("Failed to reinstall Fabric loader: Failed to download Fabric profile: ", 0), 0u)
      << loader.error();
  EXPECT_TRUE(stdfs::exists(loader_dir("0.16.9") / "fabric-loader-0.16.9-1.21.1.json"));
  env_.reports(1);

  // The jar: its bytes do not match the published SHA-512.
  serve_loader("0.16.9");
  // The loader is current again at this point, otherwise the call would stop at the missing loader
  // profile and not reach the jar.
  env_.server().route(kModrinthPath, Reply::json(api_versions("tampered").dump()));
  auto api = update_fabric_loader_and_api("p1");
  ASSERT_FALSE(api.ok());
  EXPECT_EQ(api.error().rfind("Failed to download Fabric API: SHA512 mismatch", 0), 0u) << api.error();
  // The old jars are removed only once the new one has passed its digest check; deleting them
  // earlier would leave the profile without Fabric API here.
  EXPECT_EQ(mod_files(),
            (std::set<std::string>{"fabric-api-0.92.1+1.20.1.jar", "fabric-api-old.jar", "sodium-0.6.jar"}));

  // The list changed between the status and the update.
  env_.server().route(kModrinthPath, {Reply::json(api_versions().dump()), Reply::json("[]")});
  // The two replies are served in turn: the status sees a newer release, then the update asks
  // again and gets an empty list. That has to end in an error and not in a silent success.
  EXPECT_EQ(update_fabric_loader_and_api("p1").error(), "No compatible Fabric API version for Minecraft 1.21.1");
}

TEST_F(FabricUpdate, AnUnsafeFileNameFromModrinthIsRefused) {
  json versions = json::array(
      {version("0.110.0", "release", json::array({file("x", true, "evil", json::object())}))});
  // From profiles/p1/mods three steps up lead to the game folder, which is where the last check
  // looks for escape.jar. The entry publishes no hashes, so a digest mismatch cannot be what stops
  // it.
  versions[0]["files"][0]["filename"] = "../../../escape.jar";
  env_.server().route(kModrinthPath, Reply::json(versions.dump()));
  serve_loader("0.16.9");
  auto got = update_fabric_loader_and_api("p1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Refused Fabric API file name", 0), 0u) << got.error();
  EXPECT_FALSE(stdfs::exists(env_.game_dir() / "escape.jar"));
}

// The profile's mods folder is a link: the old Fabric API there is neither deleted nor joined
// by the new one, and the answer says why.
TEST_F(FabricUpdate, ALinkedModsFolderIsLeftAlone) {
  serve_loader("0.16.9");  // only the API is outdated
  env_.server().route(kModrinthPath, Reply::json(api_versions().dump()));
  testing::TempDir outside;
  test::plant_files(outside.path(), {{"fabric-api-0.92.1+1.20.1.jar", "old api"}, {"sodium-0.6.jar", "another mod"}});
  // The real folder has to go first, because the link takes over its name.
  stdfs::remove_all(mods());
  test::plant_folder_link(outside.path(), mods());
  const auto before = test::tree_picture(outside.path());
  lib::Registry registry;
  bind(registry);
  // The call goes through the registry, so the argument name profileId is covered as well. The
  // error arrives as JSON text, hence the quotes inside the raw string.
  EXPECT_EQ(test::outcome(registry, "update_fabric_components", R"({"profileId":"p1"})"),
            std::make_pair(false, std::string(R"x("Failed to create mods directory: Too many levels of symbolic links (os error 40)")x")));
  EXPECT_EQ(test::tree_picture(outside.path()), before);
}

// Two questions are answered from the versions folder: whether Fabric is installed needs the
// version JSON, while the loader version is taken from the folder name alone.
TEST(FabricState, InstalledLoaderAndApiFromFileNames) {
  LoaderEnv env;
  const stdfs::path versions = env.game_dir() / "versions";
  write_file(versions / "fabric-loader-0.16.9-1.21.1/x", "");
  EXPECT_FALSE(is_fabric_installed("1.21.1")) << "no version JSON";
  write_file(versions / "fabric-loader-0.16.10-1.21.1/fabric-loader-0.16.10-1.21.1.json", "{}");
  EXPECT_TRUE(is_fabric_installed("1.21.1"));
  // "1.21" must not match a folder that ends in "-1.21.1"; the game version is compared as a
  // whole.
  EXPECT_FALSE(is_fabric_installed("1.21"));
  write_file(versions / "fabric-loader-0.16.9-1.21/x", "");
  EXPECT_EQ(installed_fabric_loader_version("1.21"), "0.16.9");

  struct Case {
    std::vector<std::string> jars;
    std::optional<std::string> version;
  };
  // The version must start with a digit and runs up to the next hyphen: "0.100.1-1.21" gives
  // "0.100.1", while "0.92.2+1.20.1" is kept whole. "beta-1" and "loader" do not start with a
  // digit, "fabric-apis" is another mod, and a ".jar.disabled" file does not count.
  const Case cases[] = {
      {{"fabric-api-0.92.2+1.20.1.jar"}, "0.92.2+1.20.1"},
      {{"fabric-api-0.100.1-1.21.jar"}, "0.100.1"},
      {{"fabric-api-beta-1.jar", "other.jar"}, std::nullopt},
      {{"fabric-api.jar"}, std::nullopt},
      {{"fabric-apis-1.0.jar"}, std::nullopt},
      {{"fabric-api-loader.jar"}, std::nullopt},
      {{"sodium.jar", "fabric-api-0.1.jar.disabled"}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own profile, p0 to p6, so jars of one case cannot influence the next.
    const std::string profile = "p" + std::to_string(n++);
    for (const auto& jar : c.jars) write_file(env.game_dir() / "profiles" / profile / "mods" / jar, "");
    EXPECT_EQ(installed_fabric_api_version(profile), c.version) << c.jars[0];
  }
  // An id that would lead out of the profiles folder gives no version instead of being followed.
  EXPECT_EQ(installed_fabric_api_version("../escape"), std::nullopt);
}

TEST(FabricState, ProfilesFileNarrowView) {
  LoaderEnv env;
  test::LogCapture logs;
  EXPECT_TRUE(load_profiles_file().empty());
  EXPECT_TRUE(logs.has("[HUD Debug] profiles.json not found!"));

  write_file(env.launcher_dir() / "profiles.json",
             R"({"profiles":[{"id":"a","version":"1.21.1","modLoader":"fabric","memory":4096},)"
             R"({"id":"b","version":"1.8.9","modLoader":null},{"id":"c","version":"1.20"}],"selectedProfile":"a"})");
  // Unused keys such as memory and selectedProfile are ignored, and a null modLoader and a missing
  // one both become an empty value.
  auto list = load_profiles_file();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].mod_loader, "fabric");
  EXPECT_FALSE(list[1].mod_loader.has_value());
  EXPECT_TRUE(logs.has(R"([HUD Debug] Profile: id=a, version=1.21.1, loader=Some("fabric"))"));
  EXPECT_TRUE(logs.has("[HUD Debug] Profile: id=c, version=1.20, loader=None"));

  write_file(env.launcher_dir() / "profiles.json", "{not json");
  // A broken file gives the same empty list as a missing one; only the log line tells them apart.
  EXPECT_TRUE(load_profiles_file().empty());
  EXPECT_TRUE(logs.has("[HUD Debug] Failed to parse profiles.json: "));
}

}  // namespace
}  // namespace corvalith::commands::mods
