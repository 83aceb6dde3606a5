/*
 * Runs the version download against a local fixture server and checks it from outside: the
 * returned result, the progress events, the files in the game folder, and the failure reports or
 * requests that reached the server. The first tests need no server and pin the building blocks,
 * meaning the progress payload, the batch percentages and the failure summary. The others start
 * from a fresh store environment, publish a version, replace single routes to cause a fault, and
 * then call the download. Order matters there: publishing sets up the good documents, so a fault
 * route has to be set after it, and publishing again restores the good reply.
 */
#include "commands/downloader/download_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "commands/downloader/download_state.h"
#include "commands/downloader/installed.h"
#include "commands/downloader/verify.h"
#include "core/fs.h"
#include "downloading/parallel_downloader.h"
#include "commands/downloader/seams.h"
#include "support/log_capture.h"
#include "support/small_disk.h"
#include "test_env.h"
#include "version_store_env.h"

namespace corvalith::commands::downloader {
namespace {

namespace stdfs = std::filesystem;
using test::Reply;

// Keeps event order, so a test can check that progress never runs backwards.
std::vector<uint64_t> currents(const std::vector<test::CapturedEvent>& events) {
  std::vector<uint64_t> out;
  for (const auto& e : events) out.push_back(e.payload["current"].get<uint64_t>());
  return out;
}

// The result points into the vector passed in and is valid only while that vector lives unchanged.
// With a temporary it can only be compared with null in the same expression. The match is on the
// whole text, and the first event that has it wins.
const test::CapturedEvent* find_status(const std::vector<test::CapturedEvent>& events, const std::string& status) {
  for (const auto& e : events)
    if (e.payload["status"] == status) return &e;
  return nullptr;
}

// Asks the product's own listing and not the disk, because the files of a version can be present
// while the version does not count as installed.
bool installed(const stdfs::path& game_dir, const std::string& id) {
  for (const auto& v : get_installed_versions(game_dir))
    if (v.id == id) return true;
  return false;
}

// Comparing the dumped text pins the key order and the number form as well as the values. 26 of
// 100 prints as 26.0, 1 of 3 prints with the digits of a single-precision float, and a total of 0
// gives 0.0 instead of a division by zero.
TEST(DownloadProgressPayload, KeysAndPercentageForm) {
  EXPECT_EQ(download_progress_to_json(make_download_progress("Libraries: 1/2", 26, 100, "a")).dump(),
            R"({"status":"Libraries: 1/2","current":26,"total":100,"file_name":"a","percentage":26.0})");
  EXPECT_EQ(download_progress_to_json(make_download_progress("x", 1, 3, "")).dump(),
            R"({"status":"x","current":1,"total":3,"file_name":"","percentage":33.333336})");
  EXPECT_EQ(download_progress_to_json(make_download_progress("Error", 0, 0, "", "boom")).dump(),
            R"({"status":"Error","current":0,"total":0,"file_name":"","percentage":0.0,"error":"boom"})");
  // The kind is a separate field that the factory leaves unset. The payload above had an error but
  // no error_kind key, so the key appears only once a cause is known.
  auto failed = make_download_progress("Error", 0, 0, "", "boom");
  failed.error_kind = downloading::FailureCause::DiskFull;
  EXPECT_EQ(download_progress_to_json(failed).dump(),
            R"({"status":"Error","current":0,"total":0,"file_name":"","percentage":0.0,"error":"boom","error_kind":"disk_full"})");
  // The range is 1 to 64: 0 is raised to 1, 200 is cut to 64, and a value inside stays as it is.
  EXPECT_EQ(clamp_concurrency(0), 1u);
  EXPECT_EQ(clamp_concurrency(200), 64u);
  EXPECT_EQ(clamp_concurrency(6), 6u);
}

TEST(BatchProgress, BandsAndTexts) {
  downloading::DownloadBatchProgress p;
  p.current_file = "lib";
  p.completed = 1;
  p.total = 4;
  p.active = 2;
  auto lib = downloading::library_progress(p);
  EXPECT_EQ(lib.status, "Libraries: 1/4 (2 active)");
  EXPECT_EQ(lib.current, 32u);  // 26 + 24 * 1/4, by items without sizes
  // Once a byte total is known it outweighs the item count. By items the asset figure below would
  // be 50 + 48 * 1/4 = 62. The text counts 1048576 bytes as one MB, hence 3.0MB.
  p.bytes_downloaded = 3 * 1048576;
  p.total_bytes = 4 * 1048576;
  auto asset = downloading::asset_progress(p);
  EXPECT_EQ(asset.status, "Assets: 1/4 • 3.0MB");
  EXPECT_EQ(asset.current, 86u);  // 50 + 48 * 3/4, by bytes
  // With nothing in flight the bracketed part of the text goes away entirely and does not read "(0
  // active)".
  p.active = 0;
  EXPECT_EQ(downloading::library_progress(p).status, "Libraries: 1/4");
}

TEST(BatchFailures, ClassificationAndMessage) {
  downloading::FailureBreakdown b;
  // Six messages for six counters. Each counter must end at exactly 1, so no message is counted
  // twice, and one that matches nothing lands in other.
  for (const char* e : {"Connection timed out", "SHA1 mismatch: x", "Size mismatch: 1", "Failed to connect",
                        "temp file disappeared", "weird"})
    b.add(e);
  EXPECT_EQ(b.timeout, 1u);
  EXPECT_EQ(b.sha1_mismatch, 1u);
  EXPECT_EQ(b.size_mismatch, 1u);
  EXPECT_EQ(b.connection_failed, 1u);
  EXPECT_EQ(b.file_disappeared, 1u);
  EXPECT_EQ(b.other, 1u);

  downloading::DownloadBatchResult libs, assets;
  // Seven failures are more than the message lists: a0 to a4 are named and the remaining 7 - 5 = 2
  // are only counted.
  for (int i = 0; i < 7; ++i) assets.failed.push_back({"a" + std::to_string(i), "e"});
  auto m = downloading::incomplete_message(libs, assets);
  EXPECT_EQ(m.rfind("Download incomplete: 0 libraries and 7 assets failed to download. Check your internet "
                    "connection and try again.\n  Asset 'a0': e\n",
                    0),
            0u);
  EXPECT_NE(m.find("  Asset 'a4': e\n  ...and 2 more assets"), std::string::npos);
  EXPECT_EQ(m.find("a5"), std::string::npos);
  // Exactly five failures all fit in the list, so the closing count has to disappear and not say
  // that 0 more failed.
  assets.failed.resize(5);
  EXPECT_EQ(downloading::incomplete_message(libs, assets).find("more assets"), std::string::npos);

  // The batch's cause is the most telling of its files'.
  using downloading::FailureCause;
  // The library's cause is the first one met, yet Timeout wins, and DiskFull then beats Timeout.
  // The choice goes by rank across both batches, not by which batch or file comes first.
  libs.failed = {{"l", "e", FailureCause::HttpStatus}};
  assets.failed = {{"a", "e", FailureCause::ConnectionLost}, {"b", "e", FailureCause::Timeout}};
  EXPECT_EQ(downloading::incomplete_cause(libs, assets), FailureCause::Timeout);
  assets.failed.push_back({"c", "e", FailureCause::DiskFull});
  EXPECT_EQ(downloading::incomplete_cause(libs, assets), FailureCause::DiskFull);
}

// Three runs share one environment and build on each other: a fresh install, a repeat with nothing
// changed, and a repeat after the asset index changed. Moving or dropping a run changes what the
// later ones find on disk.
TEST(DownloadVersion, WholeVersionWithProgressThenNothingTheSecondTime) {
  test::VersionStoreEnv env;
  env.publish_version("1.0");
  ASSERT_TRUE(download_version("1.0").ok());
  const auto game = env.game_dir();

  auto events = env.events();
  for (const auto& e : events) EXPECT_EQ(e.name, "download-progress");
  auto cur = currents(events);
  // Libraries and assets are fetched in parallel but report in different bands, so their events
  // could make the number jump back and forth. Equal neighbours are allowed here, a drop is not.
  EXPECT_TRUE(std::is_sorted(cur.begin(), cur.end()));
  EXPECT_EQ(cur.front(), 0u);
  for (const char* s : {"Fetching version info...", "Downloading version details...", "Downloading client JAR...",
                        "Client JAR downloaded!", "Downloading libraries & assets in parallel...",
                        "Downloading asset index...", "Asset index ready", "Preparing library downloads...",
                        "Preparing asset downloads...", "Complete!"})
    EXPECT_NE(find_status(events, s), nullptr) << s;
  for (const auto& e : events) {
    const std::string status = e.payload["status"];
    const auto c = e.payload["current"].get<uint64_t>();
    // The bands meet at 50, which is valid for both. The client JAR check goes by prefix, so it
    // covers retry texts too, while "Client JAR downloaded!" falls outside it.
    if (status.rfind("Libraries: ", 0) == 0) EXPECT_TRUE(c >= 26 && c <= 50) << c;
    if (status.rfind("Assets: ", 0) == 0) EXPECT_TRUE(c >= 50 && c <= 98) << c;
    if (status.rfind("Downloading client JAR", 0) == 0) EXPECT_TRUE(c >= 10 && c <= 20) << c;
    EXPECT_FALSE(e.payload.contains("error"));
  }
  EXPECT_EQ(events.back().payload["status"], "Complete!");
  EXPECT_EQ(events.back().payload["file_name"], "Skipped 1 already downloaded files");  // the shared object

  // Files in the store layout; the Windows-only library is not fetched, every classifier
  // of a library that applies is.
  EXPECT_EQ(*fs::read_file(game / "versions/1.0/1.0.jar"), env.client_bytes("1.0"));
  for (const auto& p : test::VersionStoreEnv::library_paths_on_linux())
    EXPECT_TRUE(stdfs::exists(game / "libraries" / p)) << p;
  EXPECT_FALSE(stdfs::exists(game / "libraries" / test::VersionStoreEnv::windows_only_library_path()));
  EXPECT_FALSE(stdfs::exists(game / "libraries/com/example/emptyrules"));
  // Objects are stored by content and not by name: the folder is the first two hex digits of the
  // SHA1, and the file is the whole digest. A digest starting with ab12 lies in objects/ab/.
  for (const auto& [name, content] : env.asset_objects()) {
    const auto h = test::VersionStoreEnv::sha1(content);
    EXPECT_EQ(*fs::read_file(game / "assets/objects" / h.substr(0, 2) / h), content) << name;
  }
  EXPECT_TRUE(stdfs::exists(game / "assets/indexes/1.0.json"));
  // The completion marker holds the version id, and the marker for an unfinished download must be
  // gone by the time the call returns.
  EXPECT_EQ(*fs::read_file(game / "versions/1.0/.download_complete"), "1.0");
  EXPECT_FALSE(stdfs::exists(game / "versions/1.0/.download_incomplete"));
  // The version file is the record's own form: the keys it does not know are gone.
  auto written = Json::parse(*fs::read_file(game / "versions/1.0/1.0.json"));
  EXPECT_FALSE(written.contains("releaseTime"));
  EXPECT_TRUE(written.contains("minecraftArguments"));
  EXPECT_TRUE(installed(game, "1.0"));

  // A second opinion from the integrity check, which looks at the installed files afterwards.
  // Equal totals mean that no expected file went unverified.
  auto report = verify_profile_integrity(game, "1.0", platform::current_profile());
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->issues.empty());
  EXPECT_TRUE(report->isPlayable);
  EXPECT_EQ(report->totalFiles, report->verified);

  // Again: nothing is downloaded, the batches jump from the skip report to the end, and the
  // version file and the manifest cache, fetched again unchanged, are not written again.
  auto inode = [](const stdfs::path& p) {
    // A file replaced through a temporary file and a rename gets a new inode even when its bytes
    // are the same. Comparing inodes therefore shows a needless rewrite that comparing contents
    // would miss.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  };
  const auto version_file = game / "versions/1.0/1.0.json",
             cache_file = game / "cache/version_manifest_v2.json";
  const auto version_inode = inode(version_file), cache_inode = inode(cache_file);
  // Both records are emptied so that the checks below see only the second run.
  env.clear_events();
  env.server().clear_log();
  ASSERT_TRUE(download_version("1.0").ok());
  EXPECT_EQ(inode(version_file), version_inode);
  EXPECT_EQ(inode(cache_file), cache_inode);
  auto again = env.events();
  EXPECT_NE(find_status(again, "Client JAR already downloaded"), nullptr);
  EXPECT_EQ(find_status(again, "Downloading asset index..."), nullptr);
  EXPECT_EQ(again.back().payload["status"], "Complete!");
  // Fifteen fits the counts seen elsewhere in these tests: six library files, eight asset objects,
  // and the one shared object that was already skipped in the first run.
  EXPECT_EQ(again.back().payload["file_name"], "Skipped 15 already downloaded files");
  for (const auto& r : env.server().requests())
    EXPECT_EQ(r.path.find("/libraries/"), std::string::npos) << r.path;
  EXPECT_TRUE(installed(game, "1.0"));

  // The publisher changes the version's asset index: the installed one no longer counts.
  env.extra_assets.emplace_back("minecraft/lang/new.json", "{\"new\": 1}");
  // The new asset only counts once the version is published again, since that gives the index
  // other bytes and the version document a new digest for it.
  env.publish_version("1.0");
  env.clear_events();
  ASSERT_TRUE(download_version("1.0").ok());
  EXPECT_NE(find_status(env.events(), "Downloading asset index..."), nullptr);
  const auto h = test::VersionStoreEnv::sha1(env.extra_assets.back().second);
  EXPECT_EQ(*fs::read_file(game / "assets/objects" / h.substr(0, 2) / h), env.extra_assets.back().second);
  // The index on disk must match the digest in the new version document, which proves that the old
  // file was replaced and not merely joined by the new object.
  EXPECT_EQ(test::VersionStoreEnv::sha1(*fs::read_file(game / "assets/indexes/1.0.json")),
            env.version_json("1.0")["assetIndex"]["sha1"]);
}

TEST(DownloadVersion, OneAtATime) {
  test::VersionStoreEnv env;
  env.publish_version("1.0");
  {
    // Holds the single download slot until the inner block ends. The calls after the block rely on
    // that release, or they would get the same refusal.
    DownloadSlot other;
    ASSERT_TRUE(other.acquired());
    auto r = download_version("1.0");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Another download is already in progress. Please wait for it to finish.");
    // The refusal comes before any progress is sent, so it cannot disturb what the page shows for
    // the download that is running.
    EXPECT_TRUE(env.events().empty());
  }
  // The flag is released after a failure too.
  auto missing = download_version("nope");
  EXPECT_EQ(missing.error(), "Version nope not found in manifest");
  EXPECT_FALSE(download_in_progress());
  EXPECT_TRUE(download_version("1.0").ok());
}

TEST(DownloadVersion, ManifestFailureIsReported) {
  test::VersionStoreEnv env;
  // Both hosts have to fail, because a working fallback would hide the failure of the first.
  env.server().route("/primary/mc/game/version_manifest_v2.json", Reply::status_only(500));
  env.server().route("/fallback/mc/game/version_manifest_v2.json", Reply::status_only(500));
  auto r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to fetch version manifest: Version manifest: ", 0), 0u) << r.error();
  auto events = env.events();
  // One event for the start and one for the error. The error stays at 0 because nothing had been
  // fetched.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().payload["status"], "Error");
  EXPECT_EQ(events.back().payload["current"], 0);
  EXPECT_EQ(events.back().payload["error"], r.error());
  EXPECT_FALSE(events.back().payload.contains("error_kind")) << "the metadata request says its failure in words only";

  auto reports = env.wait_for_reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["component"], "Downloader");
  EXPECT_EQ(reports[0]["action"], "fetchVersionManifest");
  EXPECT_EQ(reports[0]["minecraftVersion"], "1.0");
  EXPECT_TRUE(reports[0]["metadata"].contains("network_diag"));
}

TEST(DownloadVersion, VersionDetailsFallBackToTheSecondHostAndTheCachedFile) {
  test::VersionStoreEnv env;
  env.publish_version("1.0");
  // Only the first host fails, so the fallback must be asked, and exactly once.
  env.server().route("/primary/v1/packages/1.0.json", Reply::status_only(500));
  ASSERT_TRUE(download_version("1.0").ok());
  EXPECT_EQ(env.server().count("/fallback/v1/packages/1.0.json"), 1u);

  // A document that does not match the manifest's digest is refused: offline, the file
  // written before serves.
  env.server().route("/fallback/v1/packages/1.0.json", Reply::json(env.version_json_text("1.0") + " "));
  // The fallback now serves the published text plus one space. It still parses as JSON, so only
  // the digest can turn it away, and the first host still answers 500. That leaves the file from
  // the first run as the only source.
  test::LogCapture logs;
  ASSERT_TRUE(download_version("1.0").ok());
  EXPECT_TRUE(logs.has("Network fetch failed, falling back to cached version details for 1.0"));
  EXPECT_TRUE(logs.has("Using cached version details for 1.0"));

  // With the local copy broken too, no source is left. The error returned names the network
  // failure, while the broken copy is mentioned in the log only.
  ASSERT_TRUE(fs::write_file_atomic(env.game_dir() / "versions/1.0/1.0.json", "{broken"));
  auto r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to fetch version details: Version details: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("SHA1 mismatch"), std::string::npos) << r.error();
  EXPECT_TRUE(logs.has("Cached version JSON is corrupted: "));
}

TEST(DownloadVersion, FailedFilesAreListedReportedAndLeaveNoMarker) {
  test::VersionStoreEnv env;
  env.publish_version("1.0");
  env.server().route("/libraries/com/example/core/1.0/core-1.0.jar", Reply::status_only(404));
  // Every object is made to fail, so the asset count goes past the five that the message lists by
  // name.
  for (const auto& [name, content] : env.asset_objects()) {
    const auto h = test::VersionStoreEnv::sha1(content);
    env.server().route("/res/" + h.substr(0, 2) + "/" + h, Reply::status_only(404));
  }
  auto r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Download incomplete: 1 libraries and 8 assets failed to download.", 0), 0u)
      << r.error();
  EXPECT_NE(r.error().find("\n  Library 'com.example:core:1.0': "), std::string::npos);
  // Eight failed assets less the five listed leave three. The failed library is listed in addition
  // and does not use up one of those five places.
  EXPECT_NE(r.error().find("\n  ...and 3 more assets"), std::string::npos);
  auto events = env.events();
  EXPECT_EQ(events.back().payload["status"], "Error");
  // The error event keeps the stage at which the download ended: 100 after the batches, against 10
  // for a client JAR failure and 0 for the manifest.
  EXPECT_EQ(events.back().payload["current"], 100);
  EXPECT_EQ(events.back().payload["error_kind"], "not_found");
  EXPECT_FALSE(stdfs::exists(env.game_dir() / "versions/1.0/.download_complete"));
  // Client and version JSON are there and not empty, yet the version is not installed.
  EXPECT_FALSE(installed(env.game_dir(), "1.0"));
  // Looked at again after the listing has run, to show that asking for the installed versions does
  // not itself write the marker.
  EXPECT_FALSE(stdfs::exists(env.game_dir() / "versions/1.0/.download_complete"));

  auto reports = env.wait_for_reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["action"], "downloadVersion");
  const auto& md = reports[0]["metadata"];
  EXPECT_EQ(md["failed_libs"], 1);
  EXPECT_EQ(md["failed_assets"], 8);
  // One failed and five came, so a failed library does not stop the others.
  EXPECT_EQ(md["succeeded_libs"], 5);
  EXPECT_TRUE(md["error_breakdown"].contains("timeout"));

  // Once the files come, the same command completes the version.
  env.publish_version("1.0");
  ASSERT_TRUE(download_version("1.0").ok());
  EXPECT_TRUE(installed(env.game_dir(), "1.0"));
}

// An asset that has to be tried again: the progress says so (and why) from the failed
// attempt on, and stops saying so once it came; the fields the progress always had stay.
TEST(DownloadVersion, FilesThatAreTriedAgainAreToldInTheProgress) {
  test::VersionStoreEnv env;
  env.publish_version("1.0");
  const auto content = env.asset_objects().front().second;
  const auto h = test::VersionStoreEnv::sha1(content);
  // The replies are used in turn: the first request gets the 503, the retry gets the file.
  env.server().route("/res/" + h.substr(0, 2) + "/" + h, {Reply::status_only(503), Reply::file(content)});
  ASSERT_TRUE(download_version("1.0").ok());
  const auto events = env.events();
  const auto told = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.payload.contains("retrying"); });
  ASSERT_NE(told, events.end());
  EXPECT_EQ(told->payload["retrying"], 1);
  EXPECT_EQ(told->payload["retry_error"], "HTTP 503 Service Unavailable");
  EXPECT_EQ(told->payload["retry_kind"], "http_status");
  // The number names the attempt about to be made, not the one that failed, so the first failure
  // already says 2.
  EXPECT_EQ(told->payload["attempt"], 2);
  EXPECT_EQ(told->payload["attempts"], 11);
  EXPECT_EQ(told->payload["status"].get<std::string>().rfind("Assets: ", 0), 0u) << told->payload.dump();
  for (const char* key : {"status", "current", "total", "file_name", "percentage"}) EXPECT_TRUE(told->payload.contains(key)) << key;
  // The search starts at the event just found, so this is the first one after the retry ended. The
  // retry fields must leave together, or the page would show an old reason.
  const auto after = std::find_if(told, events.end(), [](const auto& e) { return !e.payload.contains("retrying"); });
  ASSERT_NE(after, events.end());
  EXPECT_FALSE(after->payload.contains("retry_error"));
  EXPECT_FALSE(after->payload.contains("retry_kind"));
  EXPECT_FALSE(after->payload.contains("attempt"));
  EXPECT_FALSE(events.back().payload.contains("retrying"));
}

TEST(DownloadVersion, ClientJarFailureIsReportedWithItsUrl) {
  test::VersionStoreEnv env;
  env.publish_version("1.0");
  env.server().route("/client/1.0.jar", Reply::status_only(404));
  auto r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  // Final at its first attempt: the text says what happened and claims no retries.
  EXPECT_EQ(r.error(), "Failed to download client JAR: HTTP error: 404 Not Found (downloaded 0 bytes)");
  // A single request proves that a 404 is not tried again.
  EXPECT_EQ(env.server().count("/client/1.0.jar"), 1u);
  EXPECT_EQ(env.events().back().payload["current"], 10);
  EXPECT_EQ(env.events().back().payload["error_kind"], "not_found");
  EXPECT_FALSE(stdfs::exists(env.game_dir() / "versions/1.0/1.0.jar"));
  auto reports = env.wait_for_reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["action"], "downloadClientJar");
  EXPECT_EQ(reports[0]["metadata"]["download_url"], env.server().url("/client/1.0.jar"));
  EXPECT_TRUE(reports[0]["metadata"]["connectivity"].contains("signal"));

  // Other bytes than the published digest: also final at once.
  const std::string other(env.client_bytes("1.0").size(), 'x');
  // The same length with other bytes passes a size check, so only the digest can reject it.
  env.server().route("/client/1.0.jar", Reply::ok(other));
  r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), fmt::format("Failed to download client JAR: SHA1 mismatch: expected {}, got {} (downloaded {} bytes)",
                                   env.sha1(env.client_bytes("1.0")), env.sha1(other), other.size()));
  EXPECT_EQ(env.events().back().payload["error_kind"], "digest_mismatch");
  EXPECT_FALSE(stdfs::exists(env.game_dir() / "versions/1.0/1.0.jar"));

  // Tried again before it gave up: the text it always had.
  env.server().route("/client/1.0.jar", {Reply::status_only(503), Reply::status_only(404)});
  // The 503 is worth a retry and the 404 then ends it. That earlier retry alone changes the
  // wording, since the final error is the same as in the first case.
  r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to download client JAR after multiple retries: HTTP error: 404 Not Found (downloaded 0 bytes)");
}

TEST(DownloadVersion, DocumentsThatPointOutsideTheGameFolderFail) {
  test::VersionStoreEnv env;
  env.publish_version("1.0");
  auto doc = env.version_json("1.0");
  // Library paths are joined to the libraries folder, so three steps up lead out of the game
  // folder.
  doc["libraries"][0]["downloads"]["artifact"]["path"] = "../../../escaped.jar";
  env.server().route("/primary/v1/packages/1.0.json", Reply::json(doc.dump()));
  env.server().route("/fallback/v1/packages/1.0.json", Reply::json(doc.dump()));
  // The manifest's digest is for the published text; drop it for this document.
  Json m = {{"latest", {{"release", "1.0"}, {"snapshot", "1.0"}}},
            {"versions",
             {{{"id", "1.0"}, {"type", "release"}, {"url", env.server().url("/primary/v1/packages/1.0.json")},
               {"time", "t"}, {"releaseTime", "t"}}}}};
  env.server().route("/primary/mc/game/version_manifest_v2.json", Reply::json(m.dump()));
  auto r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Refusing library com.example:core:1.0"), std::string::npos) << r.error();
  EXPECT_FALSE(stdfs::exists(env.root() / "escaped.jar"));
  EXPECT_FALSE(stdfs::exists(env.game_dir() / "escaped.jar"));
  EXPECT_FALSE(installed(env.game_dir(), "1.0"));

  // The digest becomes part of a path and is checked before use: the first value would climb out
  // of the objects folder, and the second is far too short to be a SHA1.
  EXPECT_FALSE(downloading::asset_download_item(env.game_dir(), "a", minecraft::version::AssetObject{"../../x", 1}).ok());
  EXPECT_FALSE(downloading::asset_download_item(env.game_dir(), "a", minecraft::version::AssetObject{"a", 1}).ok());
}

// The version's own documents, with the client JAR at `client_url`; the manifest without a
// digest, since the document changed.
void publish_with_client_at(test::VersionStoreEnv& env, const std::string& client_url) {
  // Call this after publish_version, which serves the JAR's digest, the libraries and the assets
  // that this document still refers to. Both hosts get the changed text, so it does not matter
  // which one is asked.
  auto doc = env.version_json("1.0");
  doc["downloads"]["client"]["url"] = client_url;
  env.server().route("/primary/v1/packages/1.0.json", Reply::json(doc.dump()));
  env.server().route("/fallback/v1/packages/1.0.json", Reply::json(doc.dump()));
  Json m = {{"latest", {{"release", "1.0"}, {"snapshot", "1.0"}}},
            {"versions",
             {{{"id", "1.0"}, {"type", "release"}, {"url", env.server().url("/primary/v1/packages/1.0.json")},
               {"time", "t"}, {"releaseTime", "t"}}}}};
  env.server().route("/primary/mc/game/version_manifest_v2.json", Reply::json(m.dump()));
}

// The client JAR's host refuses connections for ten seconds (of the retry clock) and then
// answers: the download waits it out, and the page is told each retry with its attempt.
TEST(DownloadVersion, AClientJarHostThatIsGoneForSecondsIsWaitedOut) {
  test::VersionStoreEnv env;
  env.publish_version("1.0");
  // Nothing listens on this port yet, so connections are refused until the hook below starts a
  // server on it.
  const int port = corvalith::testing::free_loopback_port();
  publish_with_client_at(env, "http://127.0.0.1:" + std::to_string(port) + "/client.jar");
  std::mutex mu;
  std::chrono::milliseconds elapsed{0};
  std::optional<test::FixtureServer> back;  // the host once it answers again
  net::RetryClock clock{0.0, {}};
  // Each wait is reported here with its length, and the lengths add up to a simulated time. With
  // waits of about 2, 4 and 8 s the sum is 2, 6 and then 14, so the third wait is the one that
  // passes 10 s and brings the host back. The check on back keeps later waits from replacing the
  // server and losing its request count.
  clock.on_wait = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(mu);
    elapsed += d;
    if (elapsed >= std::chrono::seconds(10) && !back) {
      back.emplace(port);
      back->route("/client.jar", Reply::file(env.client_bytes("1.0")));
    }
  };
  // The hook must be set before the clock is handed over, and the clock before the download
  // starts. It refers to locals of this test, which outlive the call below.
  set_download_retry_clock(clock);
  auto r = download_version("1.0");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->count("/client.jar"), 1u);
  EXPECT_EQ(*fs::read_file(env.game_dir() / "versions/1.0/1.0.jar"), env.client_bytes("1.0"));
  const auto events = env.events();
  std::vector<uint64_t> attempts_told;
  for (const auto& e : events) {
    if (!e.payload.contains("attempt")) continue;
    EXPECT_EQ(e.payload["attempts"], 9) << e.payload.dump();
    EXPECT_EQ(e.payload["retrying"], 1);
    EXPECT_EQ(e.payload["retry_error"], "Failed to connect - check your internet connection");
    EXPECT_EQ(e.payload["retry_kind"], "unreachable");
    const auto n = e.payload["attempt"].get<uint64_t>();
    // Several events can carry the same attempt number while other files progress, so repeats in a
    // row are folded into one.
    if (attempts_told.empty() || attempts_told.back() != n) attempts_told.push_back(n);
  }
  // Refused at 0, about 2 and about 6 s; the fourth attempt, past 14 s, came through.
  EXPECT_EQ(attempts_told, (std::vector<uint64_t>{2, 3, 4}));
  // The text counts retries and the field counts attempts, so retry 1 goes with attempt 2.
  const auto* retry = find_status(events, "Downloading client JAR (retry 1)...");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->payload["attempt"], 2);
  EXPECT_FALSE(events.back().payload.contains("attempt"));
}

// A game folder on a disk that is full: the download ends at the first file it cannot write,
// says where and what to do (never to check the connection), and keeps what it finished.
TEST(DownloadVersion, AFullDiskEndsTheDownloadWithWhereAndWhatToDo) {
  test::VersionStoreEnv env;
  // The small disk holds the game folder and has 262144 bytes in all. Being declared after the
  // environment, it is destroyed before it.
  test::SmallDisk disk(256 * 1024, false, env.game_dir());
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // The message is checked in two halves, since the folder between them differs from case to case.
  const auto told = [](const stdfs::path& folder_start) {
    return "Download stopped: there is not enough disk space to write to " + folder_start.string();
  };
  const std::string what_to_do = " (No space left on device (os error 28)). Free some space on that drive and try again.";

  // Full before the client JAR.
  env.publish_version("1.0");
  disk.fill();
  auto r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), told(env.game_dir() / "versions" / "1.0") + what_to_do);
  EXPECT_EQ(env.events().back().payload["error"], r.error());
  EXPECT_EQ(env.events().back().payload["error_kind"], "disk_full");
  EXPECT_EQ(env.events().back().payload["current"], 10);
  // Gives the room back, so the next run gets past the client JAR and fails later.
  stdfs::remove(disk.path() / "filler");

  // An asset larger than the room left, after the client JAR and the libraries came.
  env.extra_assets = {{"minecraft/big.ogg", std::string(1 << 20, 'b')}};
  // The new asset has 1048576 bytes, four times the whole disk, so it cannot fit however little
  // else is stored.
  env.publish_version("1.0");
  env.clear_events();
  r = download_version("1.0");
  ASSERT_FALSE(r.ok());
  // Only the start of the path is fixed, because the subfolder below objects depends on the
  // digest.
  EXPECT_EQ(r.error().rfind(told(env.game_dir() / "assets" / "objects") + "/", 0), 0u) << r.error();
  // The length is compared first because the sizes are unsigned: a shorter message would make the
  // subtraction wrap around.
  EXPECT_TRUE(r.error().size() > what_to_do.size() &&
              r.error().compare(r.error().size() - what_to_do.size(), what_to_do.size(), what_to_do) == 0)
      << r.error();
  EXPECT_EQ(r.error().find("internet"), std::string::npos);
  EXPECT_EQ(env.events().back().payload["error"], r.error());
  EXPECT_EQ(env.events().back().payload["error_kind"], "disk_full");
  // Files finished before the disk filled up stay, so a later try need not fetch them again, yet
  // the version does not count as installed.
  EXPECT_EQ(*fs::read_file(env.game_dir() / "versions/1.0/1.0.jar"), env.client_bytes("1.0"));
  for (const auto& p : test::VersionStoreEnv::library_paths_on_linux())
    EXPECT_TRUE(stdfs::exists(env.game_dir() / "libraries" / p)) << p;
  EXPECT_FALSE(installed(env.game_dir(), "1.0"));
  const auto h = test::VersionStoreEnv::sha1(env.extra_assets[0].second);
  // A full disk is not worth a retry. None at all is allowed too, as the download may stop before
  // it asks for this object.
  EXPECT_LE(env.server().count("/res/" + h.substr(0, 2) + "/" + h), 1u);
}

}  // namespace
}  // namespace corvalith::commands::downloader
