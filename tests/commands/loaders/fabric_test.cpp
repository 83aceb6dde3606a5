/*
 * Tests Fabric installation against a loopback server that plays the loader list, the profile
 * service and the library Maven. An installation fetches the list, picks a loader, fetches and
 * writes its profile, copies the vanilla jar when there is one, and downloads the libraries. The
 * fixture publishes that data, and single tests then replace a route to provoke a failure, a delay
 * or an odd document. Results are read from disk, progress events, logs, the server's request log
 * and error reports. The closing tests cover the choice of loader and the standalone version
 * lookup.
 */
#include "commands/loaders/fabric.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <future>
#include <set>

#include "commands/loaders/loader_state.h"
#include "commands/loaders/loaders.h"
#include "loader_env.h"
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

// Returns one element of the loader list as text. Callers add the brackets and commas, so the
// order in which they join entries is the order the picker sees.
std::string loader_entry(const std::string& version, bool stable) {
  return json{{"loader", {{"separator", "."}, {"build", 1}, {"maven", "net.fabricmc:fabric-loader:" + version},
                          {"version", version}, {"stable", stable}}},
              {"intermediary", {{"version", "1.21.1"}, {"stable", true}}}}
      .dump();
}

// Shared setup for the installation tests. Nothing is served until a test calls publish or adds
// its own routes, so tests that need unusual documents can skip publish.
class FabricInstall : public ::testing::Test {
 protected:
  // The loader list of 1.21.1 (two unstable builds first) and the real profile document, its
  // libraries pointed at the loopback Maven with digests of the bytes served there.
  void publish(const std::string& loader = "0.16.9") {
    env_.server().route("/v2/versions/loader/1.21.1",
                        Reply::json("[" + loader_entry("0.17.0-beta.1", false) + "," +
                                    loader_entry("0.16.10-rc", false) + "," + loader_entry(loader, true) + "," +
                                    loader_entry("0.16.8", true) + "]"));
    json profile = json::parse(test::loaders::fixture_text("fabric/fabric-profile-1.21.1-0.16.9.json"));
    // The id has to follow the chosen loader, since the tests look for the profile under
    // versions/<id>.
    profile["id"] = "fabric-loader-" + loader + "-1.21.1";
    for (auto& lib : profile["libraries"]) {
      lib["url"] = env_.server().url("/fabric-maven/");
      // Turns a coordinate into a Maven path: org.ow2.asm:asm:9.7.1 becomes
      // org/ow2/asm/asm/9.7.1/asm-9.7.1.jar. The result is dereferenced unchecked, so names in the
      // fixture document must be valid coordinates.
      const auto coord = *split_coordinate(lib["name"].get<std::string>());
      const std::string rel = coord.group_path() + "/" + coord.artifact + "/" + coord.version + "/" + coord.artifact +
                              "-" + coord.version + ".jar";
      // The body includes the library's name, so each digest fits just its own file and a mix-up
      // between downloads would fail verification.
      const std::string bytes = "jar of " + lib["name"].get<std::string>();
      lib["sha1"] = sha1_hex(bytes);
      lib["size"] = bytes.size();
      env_.server().route("/fabric-maven/" + rel, Reply::file(bytes));
      paths_.push_back(rel);
    }
    profile_ = profile;
    env_.server().route("/v2/versions/loader/1.21.1/" + loader + "/profile/json", Reply::json(profile.dump()));
  }
  stdfs::path libraries() const { return env_.game_dir() / "libraries"; }

  LoaderEnv env_;
  // The profile as served, kept for comparison with the file on disk; null until publish runs.
  json profile_;
  // Maven paths in the order of the profile's libraries, so paths_[0] is the first library.
  // publish appends without clearing, so a second call in one test would leave duplicates.
  std::vector<std::string> paths_;
};

TEST_F(FabricInstall, InstallsTheFirstStableLoaderWithItsProfileLibrariesAndJarCopy) {
  publish();
  // The vanilla client has to be there before the installation, because it is the source of the
  // jar copy checked below.
  env_.install_vanilla("1.21.1", "the vanilla client");
  test::LogCapture logs;

  auto id = install_fabric_loader("1.21.1", Progress::Emit);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "fabric-loader-0.16.9-1.21.1");

  const stdfs::path dir = env_.game_dir() / "versions" / *id;
  const std::string written = read_file(dir / (*id + ".json"));
  EXPECT_EQ(json::parse(written), profile_);
  EXPECT_EQ(written, profile_.dump(2)) << "pretty, keys in byte order";
  EXPECT_EQ(json::parse(written)["inheritsFrom"], "1.21.1");
  EXPECT_EQ(read_file(dir / (*id + ".jar")), "the vanilla client");
  ASSERT_EQ(paths_.size(), 8u);
  for (const auto& rel : paths_) EXPECT_TRUE(stdfs::exists(libraries() / rel)) << rel;
  EXPECT_TRUE(stdfs::exists(libraries() / "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"));
  EXPECT_TRUE(logs.has("Found Fabric loader version: 0.16.9"));
  EXPECT_TRUE(logs.has("Fabric libraries ready: 8 downloaded, 0 already present"));
  EXPECT_TRUE(is_fabric_installed("1.21.1"));

  auto events = env_.events();
  // Three fixed events, at least one from the library phase and the closing one. This is asserted
  // first so that the fixed indices and size() - 2 below stay in range.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front().payload.dump(),
            R"({"status":"Fetching Fabric loader info...","current":0,"total":100,"item":"fabric-loader"})");
  EXPECT_EQ(events[1].payload["item"], *id);
  EXPECT_EQ(events[1].payload["current"], 20);
  EXPECT_EQ(events[2].payload["item"], "libraries");
  EXPECT_EQ(events[2].payload["current"], 40);
  const auto& before_last = events[events.size() - 2].payload;
  EXPECT_EQ(before_last["item"], "Complete");
  EXPECT_EQ(before_last["status"], "Downloading libraries (8/8)");
  EXPECT_EQ(before_last["current"], 80);
  // Starts after the three fixed events and stops before the last, which leaves the library phase.
  // Its progress must stay within 40 to 80.
  for (size_t i = 3; i + 1 < events.size(); ++i) {
    EXPECT_GE(events[i].payload["current"].get<int>(), 40);
    EXPECT_LE(events[i].payload["current"].get<int>(), 80);
  }
  EXPECT_EQ(events.back().payload["item"], "complete");
  EXPECT_EQ(events.back().payload["current"], 100);
}

TEST_F(FabricInstall, SecondRunDownloadsNothingAndKeepsTheJarCopy) {
  publish();
  ASSERT_TRUE(install_fabric_loader("1.21.1", Progress::Silent).ok());
  const stdfs::path dir = env_.game_dir() / "versions" / "fabric-loader-0.16.9-1.21.1";
  EXPECT_FALSE(stdfs::exists(dir / "fabric-loader-0.16.9-1.21.1.jar")) << "no vanilla JAR, no copy";
  EXPECT_TRUE(env_.events().empty()) << "a silent run emits nothing";

  // This text differs from the new vanilla jar's, so overwriting the existing copy would be
  // noticed.
  write_file(dir / "fabric-loader-0.16.9-1.21.1.jar", "kept");
  env_.install_vanilla("1.21.1", "newer vanilla");
  // Drops the first run's requests, so the loop below judges the second run alone. The loader list
  // and profile may be fetched again; library files may not.
  env_.server().clear_log();
  test::LogCapture logs;
  ASSERT_TRUE(install_fabric_loader("1.21.1", Progress::Emit).ok());
  EXPECT_EQ(read_file(dir / "fabric-loader-0.16.9-1.21.1.jar"), "kept");
  for (const auto& r : env_.server().requests()) EXPECT_EQ(r.path.find("/fabric-maven/"), std::string::npos) << r.path;
  EXPECT_TRUE(logs.has("Fabric libraries ready: 0 downloaded, 8 already present"));
  auto events = env_.events();
  // One matching event anywhere in the run is enough.
  bool skipped = false;
  for (const auto& e : events) skipped |= e.payload["item"] == "Skipped 8 already downloaded";
  EXPECT_TRUE(skipped);
}

TEST_F(FabricInstall, SkipsUnusableLibraryEntriesAndFetchesWithoutTheClassifier) {
  env_.server().route("/v2/versions/loader/1.21.1", Reply::json("[" + loader_entry("0.16.9", true) + "]"));
  const std::string base = env_.server().url("/m/");
  // Of the four entries, the first has no url, the second lacks a version and the third has a
  // number as its name. These are skipped without an error. The last is usable although it has
  // neither sha1 nor size, which leaves one library to download.
  json profile = {{"id", "x"},
                  {"libraries",
                   {{{"name", "a.b:no-url:1"}},
                    {{"name", "a.b:two"}, {"url", base}},
                    {{"name", 7}, {"url", base}},
                    {{"name", "a.b:natives:2:linux"}, {"url", base}}}}};
  env_.server().route("/v2/versions/loader/1.21.1/0.16.9/profile/json", Reply::json(profile.dump()));
  // The file is served without the linux classifier in its name, so a request for
  // natives-2-linux.jar would find nothing and the installation would fail.
  env_.server().route("/m/a/b/natives/2/natives-2.jar", Reply::file("n"));
  test::LogCapture logs;
  ASSERT_TRUE(install_fabric_loader("1.21.1", Progress::Silent).ok());
  EXPECT_TRUE(stdfs::exists(libraries() / "a/b/natives/2/natives-2.jar"));
  EXPECT_TRUE(logs.has("Downloading 1 Fabric libraries via DownloadManager"));
  EXPECT_EQ(env_.server().requests("/m/a/b/natives/2/natives-2.jar").size(), 1u);
}

TEST_F(FabricInstall, ProfileWithoutLibrariesGoesFrom40To100) {
  env_.server().route("/v2/versions/loader/1.21.1", Reply::json("[" + loader_entry("0.16.9", true) + "]"));
  env_.server().route("/v2/versions/loader/1.21.1/0.16.9/profile/json", Reply::json(R"({"id":"x","libraries":[]})"));
  test::LogCapture logs;
  ASSERT_TRUE(install_fabric_loader("1.21.1", Progress::Emit).ok());
  auto events = env_.events();
  // Loader lookup, profile, libraries at 40 and completion at 100. An empty list adds no events of
  // its own and logs nothing about libraries.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].payload["current"], 40);
  EXPECT_EQ(events[3].payload["current"], 100);
  EXPECT_FALSE(logs.has("Fabric libraries"));
}

TEST_F(FabricInstall, ALibraryPathThatLeavesTheLibrariesFolderIsRefused) {
  env_.server().route("/v2/versions/loader/1.21.1", Reply::json("[" + loader_entry("0.16.9", true) + "]"));
  // Group x with artifact and version both ".." gives the path x/../../..-...jar. The first ".."
  // cancels x and the second leaves the libraries folder, so the file would land beside that
  // folder.
  json profile = {{"libraries", {{{"name", "x:..:.."}, {"url", env_.server().url("/m/")}}}}};
  env_.server().route("/v2/versions/loader/1.21.1/0.16.9/profile/json", Reply::json(profile.dump()));
  auto id = install_fabric_loader("1.21.1", Progress::Silent);
  ASSERT_FALSE(id.ok());
  EXPECT_NE(id.error().find("Refused library path"), std::string::npos) << id.error();
  // The two requests are the loader list and the profile, so the refusal comes before the download
  // starts.
  EXPECT_EQ(env_.server().requests().size(), 2u) << "nothing fetched for it";
}

TEST_F(FabricInstall, LoaderListFailureUsesTheWholeRetryBudgetWithRetryEvents) {
  env_.server().route("/v2/versions/loader/1.21.1", Reply::status_only(503));
  auto id = install_fabric_loader("1.21.1", Progress::Emit);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "Failed to fetch Fabric versions after 5 attempts: Fabric versions: HTTP 503 Service Unavailable");
  EXPECT_EQ(env_.server().count("/v2/versions/loader/1.21.1"), 5u);
  auto events = env_.events();
  // One opening event plus four retries. The first attempt is not a retry, so five attempts are
  // numbered 1/4 to 4/4.
  ASSERT_EQ(events.size(), 5u);
  for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(events[n].payload["status"], fmt::format("Retrying Fabric fetch ({}/4)...", n));
  // No report in the installation's own loader lookup.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The standalone lookup does report its failures, as the last test shows, so this silence
  // belongs to the installation path. The pause above gives a late report time to arrive before
  // zero is asserted.
  EXPECT_EQ(env_.server().count("/api/exceptions"), 0u);
}

TEST_F(FabricInstall, FailuresAreReportedWithTheirOperationNames) {
  publish();
  // Replaces the route for the first library while the other seven are still served, hence 1/8 in
  // the message.
  env_.server().route("/fabric-maven/" + paths_[0], Reply::status_only(404));
  auto id = install_fabric_loader("1.21.1", Progress::Silent);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "Failed to download 1/8 Fabric libraries: org.ow2.asm:asm:9.7.1");
  // The profile is written before the libraries are fetched, so it remains on disk after a failed
  // download. Its presence alone does not prove a complete installation.
  EXPECT_TRUE(stdfs::exists(env_.game_dir() / "versions/fabric-loader-0.16.9-1.21.1/fabric-loader-0.16.9-1.21.1.json"));

  // An HTML page where JSON is expected is taken as a network filter, even though the request
  // itself succeeded.
  env_.server().route("/v2/versions/loader/1.21.1/0.16.9/profile/json", Reply::html("<html>blocked</html>"));
  auto again = install_fabric_loader("1.21.1", Progress::Silent);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().rfind("Failed to download Fabric profile: Network filter detected", 0), 0u) << again.error();

  auto reports = env_.reports(2);
  ASSERT_EQ(reports.size(), 2u);
  // A set, so the check does not depend on which report arrives first.
  std::set<std::string> actions;
  for (const auto& r : reports) {
    actions.insert(r["action"].get<std::string>());
    EXPECT_EQ(r["component"], "Mods");
    EXPECT_EQ(r["modLoader"], "Fabric");
    EXPECT_EQ(r["minecraftVersion"], "1.21.1");
    if (r["action"] == "downloadFabricLibraries") EXPECT_TRUE(r["metadata"].contains("connectivity"));
  }
  EXPECT_EQ(actions, (std::set<std::string>{"downloadFabricLibraries", "downloadFabricProfile"}));
}

TEST_F(FabricInstall, TwoInstallationsOfTheSameVersionDoNotOverlap) {
  publish();
  // The profile answer is slow; a loader-list request that comes while it is pending means a
  // second installation ran alongside the first.
  std::atomic<int> profile_pending{0};
  // Both values are atomic because the handlers run on server threads. The handlers capture these
  // locals by reference, so both installations must have finished before the test returns; the get
  // calls below ensure that.
  std::atomic<bool> overlapped{false};
  const std::string list_body = "[" + loader_entry("0.16.9", true) + "]";
  env_.server().handle("/v2/versions/loader/1.21.1", [&](const httplib::Request&, httplib::Response& res) {
    if (profile_pending > 0) overlapped = true;
    res.set_content(list_body, "application/json");
  });
  const std::string profile_body = profile_.dump();
  env_.server().handle("/v2/versions/loader/1.21.1/0.16.9/profile/json",
                       [&](const httplib::Request&, httplib::Response& res) {
                         ++profile_pending;
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         --profile_pending;
                         res.set_content(profile_body, "application/json");
                       });
  auto first = std::async(std::launch::async, [] { return install_fabric_loader("1.21.1", Progress::Silent); });
  // The head start lets the first installation reach its profile request, which takes 300 ms. An
  // installation without mutual exclusion would start at about 100 ms and ask for the list inside
  // that window, setting overlapped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = std::async(std::launch::async, [] { return install_fabric_loader("1.21.1", Progress::Silent); });
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_FALSE(overlapped);
  // The second installation waits its turn and then fetches the profile itself; it does not reuse
  // the first one's answer.
  EXPECT_EQ(env_.server().count("/v2/versions/loader/1.21.1/0.16.9/profile/json"), 2u);
}

struct PickCase {
  const char* list;
  const char* expected;  // version, or the error text
};

// A stable entry wins wherever it stands, and otherwise the first usable one is taken. An entry
// whose version is not a string is passed over, so the stable entry with version 1 loses to d. The
// string "true" does not count as stable, and e is chosen merely as the fallback. An empty list
// and a document that is not a list give different errors.
TEST(FabricLoaderChoice, PicksTheFirstStableLoader) {
  const PickCase cases[] = {
      {R"([{"loader":{"version":"a","stable":false}},{"loader":{"version":"b","stable":false}},{"loader":{"version":"c","stable":true}}])", "c"},
      {R"([{"loader":{"version":"a","stable":false}},{"loader":{"version":"b","stable":false}}])", "a"},
      {R"([{"loader":{"version":1,"stable":true}},{"loader":{"version":"d","stable":true}}])", "d"},
      {R"([{"loader":{"version":"e","stable":"true"}}])", "e"},
      {"[]", "No Fabric loader versions found"},
      {R"([{"loader":{"version":2,"stable":false}}])", "No Fabric loader versions found"},
      {"{}", "Invalid Fabric API response format"},
  };
  for (const auto& c : cases) {
    auto got = pick_fabric_loader(nlohmann::json::parse(c.list));
    EXPECT_EQ(got.ok() ? got->version : got.error(), c.expected) << c.list;
  }
}

TEST(FabricLoaderVersions, HtmlAnswerFailsAfterOneRequestAndIsReported) {
  LoaderEnv env;
  // Unlike the 503 answer above, an HTML page ends the attempts at once, since repeating the
  // request would meet the same filter.
  env.server().route("/v2/versions/loader/1.21.1", Reply::html("<html>captive portal</html>"));
  test::LogCapture logs;
  auto got = fetch_latest_fabric_loader("1.21.1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to fetch Fabric versions after 5 attempts: Network filter detected", 0), 0u)
      << got.error();
  EXPECT_EQ(env.server().count("/v2/versions/loader/1.21.1"), 2u) << "one request, then the probe's";
  auto reports = env.reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["action"], "fetchFabricVersions");
  EXPECT_TRUE(reports[0]["metadata"]["network_diag"].is_string());

  // The same environment then gets a good answer, which shows that the earlier failure is not
  // remembered.
  env.server().route("/v2/versions/loader/1.21.1", Reply::json("[" + loader_entry("0.16.9", true) + "]"));
  auto ok = fetch_latest_fabric_loader("1.21.1");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "0.16.9");
  EXPECT_TRUE(logs.has("Found stable Fabric loader version: 0.16.9"));
}

}  // namespace
}  // namespace corvalith::commands::loaders
