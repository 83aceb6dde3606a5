/*
 * Exercises two operations on a game folder: listing installed versions and removing leftover
 * temporary files. Each test lays out a small tree under its own temporary folder, calls the
 * function under test on it, then checks the returned value and, where files may change, what is
 * left on disk. Listing also writes completion markers, so it is not a pure read. The last test
 * holds a download slot to show that clearing stands back while it is taken.
 */
#include "commands/downloader/installed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

#include "commands/downloader/download_state.h"
#include "core/fs.h"

namespace corvalith::commands::downloader {
namespace {

namespace stdfs = std::filesystem;

// Gives each test a game folder of its own, so files left by one cannot change the counts or lists
// another expects.
class InstalledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = stdfs::temp_directory_path() / ("corvalith-installed-" + std::to_string(rd()));
    stdfs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a filesystem failure there instead of throwing out of
    // the teardown.
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  void write(const std::string& rel, const std::string& content) {
    stdfs::create_directories((dir_ / rel).parent_path());
    // Binary mode keeps the bytes as given, which the byte totals rely on. The temporary stream
    // closes at the end of the statement, before the function under test looks at the file.
    std::ofstream(dir_ / rel, std::ios::binary) << content;
  }
  void version(const std::string& id, const std::string& jar, const std::string& json, bool marker) {
    write("versions/" + id + "/" + id + ".jar", jar);
    write("versions/" + id + "/" + id + ".json", json);
    if (marker) write("versions/" + id + "/.download_complete", id);
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& v : get_installed_versions(dir_)) out.push_back(v.id);
    return out;
  }
  stdfs::path dir_;
};

// A marker alone does not get a version listed: nojar has one but no JAR. A JAR of zero bytes, as
// in empty-jar, does not count either.
TEST_F(InstalledTest, ListsCompleteVersionsAndWritesMissingMarkers) {
  version("1.20.1", "jar", R"({"type": "snapshot"})", false);
  version("empty-jar", "", "{}", false);
  version("1.21.4", "jar", "", true);  // marker, empty JSON: listed as release
  write("versions/nojar/nojar.json", "{}");
  write("versions/nojar/.download_complete", "nojar");
  version("1.8.9", "jar", R"({"type": 5})", true);
  version("1.9", "jar", R"({"type": "old_beta"})", true);
  write("versions/loose-file", "x");
  // A download that stopped half-way left its files and the incomplete marker.
  version("broken", "jar", "{}", false);
  write("versions/broken/.download_incomplete", "broken");

  auto list = get_installed_versions(dir_);
  std::vector<std::string> got;
  for (const auto& v : list) got.push_back(v.id);
  // The order is descending by characters, not by version number: at the third character '9' beats
  // '8', which beats '2', so 1.9 comes before 1.21.4.
  EXPECT_EQ(got, (std::vector<std::string>{"1.9", "1.8.9", "1.21.4", "1.20.1"}));
  EXPECT_EQ(list[0].type, "old_beta");
  // A type that is not a string, here the number 5, is reported as release.
  EXPECT_EQ(list[1].type, "release");
  EXPECT_EQ(list[2].type, "release");
  EXPECT_EQ(list[3].type, "snapshot");
  // This version was set up without a marker; the listing call wrote it, with the id as its
  // content.
  EXPECT_EQ(*fs::read_file(dir_ / "versions/1.20.1/.download_complete"), "1.20.1");
  EXPECT_FALSE(stdfs::exists(dir_ / "versions/empty-jar/.download_complete"));
  EXPECT_FALSE(stdfs::exists(dir_ / "versions/broken/.download_complete"));

  auto json = installed_versions_to_json(list);
  EXPECT_EQ(json[0].dump(), R"({"id":"1.9","type":"old_beta","lastPlayed":null})");
}

TEST_F(InstalledTest, NoVersionsFolderIsAnEmptyList) { EXPECT_TRUE(ids().empty()); }

TEST_F(InstalledTest, ClearsTemporaryFilesOnly) {
  write("versions/1.0/client.download.tmp", "12345");
  write("versions/1.0/x.tmp", "123");
  write("versions/1.0/x.download", "keep");
  write("versions/1.0/X.TMP", "keep");
  write("versions/1.0/.tmp", "keep");
  write("libraries/a/b/c/d/deep.jar.download.tmp", "1234567");
  write("assets/objects/ab/abc.tmp", "1");
  // A link is neither followed nor removed, whatever it points at.
  write("outside/victim.tmp", "precious");
  // Following this link would reach victim.tmp, and following the loop link below would lead back
  // into libraries again and again.
  stdfs::create_directory_symlink(dir_ / "outside", dir_ / "libraries" / "link");
  stdfs::create_symlink(dir_ / "outside/victim.tmp", dir_ / "assets" / "link.tmp");
  stdfs::create_directory_symlink(dir_ / "libraries", dir_ / "libraries" / "a" / "loop");

  auto c = clear_partial_downloads(dir_);
  EXPECT_EQ(c.files_removed, 4u);
  // The four removed files hold 5, 3, 7 and 1 bytes, 16 in all.
  EXPECT_EQ(c.bytes_freed, 5u + 3u + 7u + 1u);
  EXPECT_TRUE(stdfs::exists(dir_ / "versions/1.0/x.download"));
  EXPECT_TRUE(stdfs::exists(dir_ / "versions/1.0/X.TMP"));
  EXPECT_TRUE(stdfs::exists(dir_ / "versions/1.0/.tmp"));
  EXPECT_FALSE(stdfs::exists(dir_ / "versions/1.0/x.tmp"));
  EXPECT_FALSE(stdfs::exists(dir_ / "libraries/a/b/c/d/deep.jar.download.tmp"));
  EXPECT_TRUE(stdfs::exists(dir_ / "outside/victim.tmp"));
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "assets/link.tmp"));
  EXPECT_EQ(partial_download_cleanup_to_json(c).dump(), R"({"files_removed":4,"bytes_freed":16})");

  auto again = clear_partial_downloads(dir_);
  EXPECT_EQ(again.files_removed, 0u);
  EXPECT_EQ(again.bytes_freed, 0u);
}

TEST_F(InstalledTest, LeavesFilesOfARunningDownloadAlone) {
  write("versions/1.0/1.0.jar.download.tmp", "being written");
  {
    // The slot is held for this block only. The same call after the block removes the file, so the
    // zero inside it comes from the slot and not from the file's name.
    DownloadSlot running;
    ASSERT_TRUE(running.acquired());
    auto c = clear_partial_downloads(dir_);
    EXPECT_EQ(c.files_removed, 0u);
    EXPECT_TRUE(stdfs::exists(dir_ / "versions/1.0/1.0.jar.download.tmp"));
  }
  EXPECT_EQ(clear_partial_downloads(dir_).files_removed, 1u);
}

}  // namespace
}  // namespace corvalith::commands::downloader
