/*
 * Checks that verification finds damaged files of an installed version and that repair downloads
 * them again. The fixture publishes version 1.0 on a local server and really downloads it, so each
 * test starts from a complete install and then alters files or version documents on disk.
 * Verification reports one record per problem plus totals, while repair fixes what it can and
 * returns a report of the state afterwards. Later tests cover inherited versions, files that
 * cannot be checked, and the sampling of asset objects.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/downloader/download_version.h"
#include "commands/downloader/repair.h"
#include "commands/downloader/verify.h"
#include "core/fs.h"
#include "support/log_capture.h"
#include "version_store_env.h"

namespace corvalith::commands::downloader {
namespace {

namespace stdfs = std::filesystem;
using test::Reply;

const platform::PlatformProfile& here() { return platform::current_profile(); }

// Returns the first issue with this name, or null if there is none. The pointer refers into the
// report, so it is valid only while that report lives and its issues are unchanged.
const IntegrityIssue* issue_named(const IntegrityReport& r, const std::string& name) {
  for (const auto& i : r.issues)
    if (i.name == name) return &i;
  return nullptr;
}

// Publishing comes before the download because the server must have the version to hand out. The
// environment is a member, so each test gets a new server and game folder.
class VerifyRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.publish_version("1.0");
    ASSERT_TRUE(download_version("1.0").ok());
  }
  stdfs::path game() const { return env_.game_dir(); }
  // A missing library, a truncated client and an asset index with one byte changed.
  void damage() {
    stdfs::remove(game() / "libraries/com/example/core/1.0/core-1.0.jar");
    const std::string client = env_.client_bytes("1.0");
    // The first 100 bytes are kept, which is the actualSize the report must show later.
    ASSERT_TRUE(fs::write_file_atomic(game() / "versions/1.0/1.0.jar", client.substr(0, 100)));
    auto index = *fs::read_file(game() / "assets/indexes/1.0.json");
    // Replaces the second-to-last byte with one that surely differs: '}' becomes ']', and anything
    // else becomes '}'. The length stays the same, so a size check alone would miss this damage.
    index[index.size() - 2] = index[index.size() - 2] == '}' ? ']' : '}';
    ASSERT_TRUE(fs::write_file_atomic(game() / "assets/indexes/1.0.json", index));
  }
  test::VersionStoreEnv env_;
};

TEST_F(VerifyRepair, FindsAndRepairsAMissingATruncatedAndACorruptedFile) {
  damage();
  auto report = verify_profile_integrity(game(), "1.0", here());
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->issues.size(), 3u);
  EXPECT_EQ(report->missing, 1u);
  // The truncated client and the altered index are corrupted; the deleted library is the one
  // missing file.
  EXPECT_EQ(report->corrupted, 2u);
  EXPECT_FALSE(report->isPlayable);
  auto lib = issue_named(*report, "com.example:core:1.0");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->issue, "Missing");
  // A library's path is given relative to the libraries folder, while the client's path below
  // starts at the game folder.
  EXPECT_EQ(lib->path, "com/example/core/1.0/core-1.0.jar");
  // With no file on disk there is no size to report, so the field stays empty rather than 0.
  EXPECT_FALSE(lib->actualSize.has_value());
  auto jar = issue_named(*report, "1.0.jar");
  ASSERT_NE(jar, nullptr);
  EXPECT_EQ(jar->path, "versions/1.0/1.0.jar");
  EXPECT_EQ(jar->actualSize, 100u);
  EXPECT_EQ(jar->issue.rfind("SHA1 mismatch (expected: " + test::VersionStoreEnv::sha1(env_.client_bytes("1.0")) +
                                 ", got: ",
                             0),
            0u);
  ASSERT_NE(issue_named(*report, "Asset index (1.0)"), nullptr);
  auto json = integrity_report_to_json(*report);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The keys are compared in iteration order, which is not alphabetical, so the JSON must keep the
  // order in which they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"versionId", "totalFiles", "verified", "missing", "corrupted",
                                            "repaired", "issues", "isPlayable"}));

  test::LogCapture logs;
  auto repaired = repair_version_files(game(), "1.0", here());
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  // All three damaged files count as repaired, and the issue list describes the state after the
  // repair, so it is empty.
  EXPECT_EQ(repaired->repaired, 3u);
  EXPECT_TRUE(repaired->issues.empty());
  EXPECT_TRUE(repaired->isPlayable);
  EXPECT_TRUE(logs.has("Repaired 3 files for version 1.0"));
  EXPECT_TRUE(logs.has("Repairing library: com.example:core:1.0 -> "));
  EXPECT_EQ(*fs::read_file(game() / "versions/1.0/1.0.jar"), env_.client_bytes("1.0"));

  // A healthy version is answered as it is, without a request.
  env_.server().clear_log();
  auto healthy = repair_version_files(game(), "1.0", here());
  ASSERT_TRUE(healthy.ok());
  EXPECT_EQ(healthy->repaired, 0u);
  EXPECT_TRUE(env_.server().requests().empty());
}

// A download that fails does not make the call itself fail: the result is still ok, with repaired
// at 0 and the three problems listed again.
TEST_F(VerifyRepair, AFailedRepairKeepsTheOldFileAndAnswersTheStateAfterwards) {
  damage();
  // These replies replace the good ones after the setup has already downloaded the version, so
  // only the repair meets the 404s.
  env_.server().route("/client/1.0.jar", Reply::status_only(404));
  env_.server().route("/libraries/com/example/core/1.0/core-1.0.jar", Reply::status_only(404));
  env_.server().route("/indexes/1.0.json", Reply::status_only(404));
  auto r = repair_version_files(game(), "1.0", here());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->repaired, 0u);
  EXPECT_EQ(r->issues.size(), 3u);
  // The damaged client is still there (not turned into a missing one).
  EXPECT_EQ(fs::read_file(game() / "versions/1.0/1.0.jar")->size(), 100u);
  EXPECT_EQ(issue_named(*r, "1.0.jar")->issue.rfind("SHA1 mismatch", 0), 0u);
}

TEST_F(VerifyRepair, InheritingVersionUsesItsParent) {
  const std::string child_lib = "net/loader/loader/1.0/loader-1.0.jar";
  // The child is looked up by its folder name, fab, although its id says loader-1.0. Its library
  // is not on disk and becomes the one issue; the second entry has no name and adds none.
  Json child = {{"id", "loader-1.0"},
                {"inheritsFrom", "1.0"},
                {"libraries",
                 {{{"name", "net.loader:loader:1.0"},
                   {"downloads",
                    {{"artifact",
                      {{"path", child_lib}, {"sha1", "AB"}, {"size", 3}, {"url", env_.server().url("/x")}}}}}},
                  {{"no-name", true}}}}};
  ASSERT_TRUE(fs::create_dirs(game() / "versions/fab"));
  ASSERT_TRUE(fs::write_file_atomic(game() / "versions/fab/fab.json", child.dump()));
  auto r = verify_profile_integrity(game(), "fab", here());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->issues.size(), 1u);
  EXPECT_EQ(r->issues[0].name, "net.loader:loader:1.0");
  EXPECT_FALSE(r->isPlayable);
  // Since the missing loader is the single issue, all other counted files must have verified, so
  // verified is exactly one below the total.
  EXPECT_EQ(r->verified + 1, r->totalFiles);  // the parent's client JAR under the child's name verified

  // The same file is overwritten for each case that follows, so their order matters: first a
  // parent that is not installed, later a document that is cut off.
  ASSERT_TRUE(fs::write_file_atomic(game() / "versions/fab/fab.json", R"({"inheritsFrom": "9.9"})"));
  auto missing_parent = verify_profile_integrity(game(), "fab", here());
  EXPECT_EQ(missing_parent.error(), "Parent version 9.9 not found for Fabric version fab");

  EXPECT_EQ(verify_profile_integrity(game(), "none", here()).error(),
            "Version none is not installed (no version JSON found)");
  // An id that steps up out of the versions folder gives an error, not a report.
  EXPECT_FALSE(verify_profile_integrity(game(), "../1.0", here()).ok());
  ASSERT_TRUE(fs::write_file_atomic(game() / "versions/fab/fab.json", "{"));
  EXPECT_EQ(verify_profile_integrity(game(), "fab", here()).error().rfind("Failed to parse version JSON: ", 0), 0u);
}

// The counts read what a record is, not its words: a refused path that reads "missing" or
// "SHA1 mismatch" is a file that could not be checked, in neither count.
TEST_F(VerifyRepair, AFileThatCannotBeCheckedCountsInNeither) {
  // The library path climbs out of the libraries folder and contains both words on purpose, so
  // totals taken from the message text would come out wrong.
  Json child = {{"id", "odd"},
                {"inheritsFrom", "1.0"},
                {"libraries",
                 {{{"name", "net.odd:odd:1.0"},
                   {"downloads",
                    {{"artifact",
                      {{"path", "../missing/SHA1 mismatch.jar"}, {"sha1", "AB"}, {"size", 3},
                       {"url", env_.server().url("/x")}}}}}}}}};
  ASSERT_TRUE(fs::create_dirs(game() / "versions/odd"));
  ASSERT_TRUE(fs::write_file_atomic(game() / "versions/odd/odd.json", child.dump()));
  auto r = verify_profile_integrity(game(), "odd", here());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->issues.size(), 1u);
  EXPECT_EQ(r->issues[0].issue.rfind("Failed to verify: ", 0), 0u) << r->issues[0].issue;
  EXPECT_NE(r->issues[0].issue.find("missing/SHA1 mismatch"), std::string::npos) << r->issues[0].issue;
  EXPECT_EQ(r->missing, 0u);
  EXPECT_EQ(r->corrupted, 0u);
  // One issue is listed, yet with both counts at 0 the version still counts as playable.
  EXPECT_TRUE(r->isPlayable);
}

TEST_F(VerifyRepair, AssetObjectsAreSampledAndMissingOnesSummarised) {
  // An index of 12 objects of which 10 are absent and one is damaged.
  Json objects = Json::object();
  std::vector<std::string> contents;
  for (int i = 0; i < 12; ++i) {
    std::string c = "object " + std::to_string(i);
    std::string h = test::VersionStoreEnv::sha1(c);
    objects["o" + std::to_string(i)] = {{"hash", h}, {"size", c.size()}};
    contents.push_back(c);
  }
  // The hash is taken from this exact text and the same text is written to disk, so the index
  // itself passes and its objects get examined.
  const std::string index_text = Json{{"objects", objects}}.dump();
  auto doc = Json::parse(*fs::read_file(game() / "versions/1.0/1.0.json"));
  // A new index name keeps this index apart from the 1.0 index that the setup downloaded.
  doc["assetIndex"]["id"] = "sample";
  doc["assetIndex"]["sha1"] = test::VersionStoreEnv::sha1(index_text);
  ASSERT_TRUE(fs::write_file_atomic(game() / "versions/1.0/1.0.json", doc.dump(2)));
  ASSERT_TRUE(fs::write_file_atomic(game() / "assets/indexes/sample.json", index_text));
  // Object 3 is stored intact and object 7 with wrong content, which leaves 10 of the 12 absent.
  // An object lies in a folder named after the first two characters of its hash.
  for (int i : {3, 7}) {
    const std::string h = test::VersionStoreEnv::sha1(contents[i]);
    ASSERT_TRUE(fs::create_dirs(game() / "assets/objects" / h.substr(0, 2)));
    ASSERT_TRUE(fs::write_file_atomic(game() / "assets/objects" / h.substr(0, 2) / h,
                                      i == 7 ? std::string("damaged") : contents[i]));
  }
  test::LogCapture logs;
  auto r = verify_profile_integrity(game(), "1.0", here());
  ASSERT_TRUE(r.ok()) << r.error();
  size_t missing_records = 0;
  for (const auto& i : r->issues) missing_records += i.issue == "Missing";
  // Only the first five absent objects get a record of their own; the summary record stands for
  // the full number.
  EXPECT_EQ(missing_records, 5u);
  auto summary = issue_named(*r, "10 assets total missing");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->issue, "10 asset files are missing (showing first 5 above)");
  EXPECT_EQ(summary->path, "assets/objects/");
  // This counts records, not files: five single ones plus the summary make 6, although 10 objects
  // are absent. Object 7 is the one corrupted file.
  EXPECT_EQ(r->missing, 6u);
  EXPECT_EQ(r->corrupted, 1u);
  EXPECT_TRUE(r->isPlayable);  // assets do not stop the game
  // The sample covers all 12 objects here, and object 3 is the one whose hash matches.
  EXPECT_TRUE(logs.has("Asset integrity: 12 total, 10 missing, 1 SHA1-verified (sample of 12)"));

  // Missing asset index: one record, objects unexamined, still playable.
  stdfs::remove(game() / "assets/indexes/sample.json");
  auto no_index = verify_profile_integrity(game(), "1.0", here());
  ASSERT_EQ(no_index->issues.size(), 1u);
  EXPECT_EQ(no_index->issues[0].name, "Asset index (sample)");
  EXPECT_TRUE(no_index->isPlayable);
}

}  // namespace
}  // namespace corvalith::commands::downloader
