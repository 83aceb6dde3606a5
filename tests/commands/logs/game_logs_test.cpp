#include "commands/logs/game_logs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "../launcher/launch_fixtures.h"
#include "lib/command.h"
#include "support/dispatch.h"

namespace corvalith::commands::logs {
namespace {

namespace stdfs = std::filesystem;
using test::launch::GameHome;
using test::launch::read_file;
using test::launch::write_file;

std::string numbered(int from, int to, const std::string& prefix = "line ") {
  std::string s;
  for (int i = from; i < to; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void append(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::app | std::ios::binary) << text; }

void set_mtime(const stdfs::path& p, int seconds_ago) {
  stdfs::last_write_time(p, stdfs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// Each test uses its own folders, so the process-wide offsets never meet.
TEST(GameLog, AnswersEachLineOnceWithTheBurstAndShrinkRules) {
  GameHome home;
  const auto latest = home.game_data() / "logs/latest.log";
  write_file(latest, numbered(0, 5000));
  Json c = get_game_log(std::nullopt, 0);
  ASSERT_EQ(c["lines"].size(), 500u);
  EXPECT_EQ(c["lines"][0], "line 4500");
  EXPECT_FALSE(c["truncated"].get<bool>());
  EXPECT_EQ(c["skipped"], 4500);

  append(latest, numbered(0, 20, "new "));
  c = get_game_log(std::nullopt, c["position"].get<uint64_t>());
  ASSERT_EQ(c["lines"].size(), 20u);
  EXPECT_FALSE(c["truncated"].get<bool>());
  EXPECT_EQ(c["skipped"], 0);

  append(latest, numbered(0, 1200, "burst ") + "half-writ");
  c = get_game_log(std::nullopt, c["position"].get<uint64_t>());
  ASSERT_EQ(c["lines"].size(), 500u);
  EXPECT_EQ(c["lines"].back(), "half-writ");
  EXPECT_TRUE(c["truncated"].get<bool>());
  EXPECT_EQ(c["skipped"], 701);
  append(latest, "ten\r\n");
  c = get_game_log(std::nullopt, 1);
  EXPECT_EQ(c["lines"], Json::array({"ten"}));

  // The game restarts with a shorter file: read from its start, flagged.
  write_file(latest, "fresh\n");
  c = get_game_log(std::nullopt, c["position"].get<uint64_t>());
  EXPECT_EQ(c["lines"], Json::array({"fresh"}));
  EXPECT_TRUE(c["truncated"].get<bool>());
  EXPECT_EQ(c["position"], 6);
  c = get_game_log(std::nullopt, 6);
  EXPECT_TRUE(c["lines"].empty());
  EXPECT_EQ(c["position"], 6);

  // The game starts again and rolls the log over to a new file, which outgrows the old one
  // before the next call, or is still empty at it and outgrows it after: read from its start.
  const auto roll_over = [&](const std::string& text) {
    write_file(latest.string() + ".new", text);
    stdfs::rename(latest.string() + ".new", latest);
  };
  roll_over(numbered(0, 3, "again "));
  c = get_game_log(std::nullopt, 6);
  EXPECT_EQ(c["lines"], Json(split(numbered(0, 3, "again "))));
  EXPECT_TRUE(c["truncated"].get<bool>());
  roll_over("");
  EXPECT_TRUE(get_game_log(std::nullopt, 6)["lines"].empty());
  append(latest, numbered(0, 10, "after "));
  c = get_game_log(std::nullopt, 6);
  EXPECT_EQ(c["lines"], Json(split(numbered(0, 10, "after "))));
}

TEST(GameLog, CandidatesAndFolderChoice) {
  GameHome home;
  const auto shared = home.game_data() / "logs";
  write_file(shared / "latest.log", "shared \xff latest\n");
  write_file(shared / "debug.log", "debug\n");
  write_file(shared / "2024-01-01-1.log.gz", "gzip bytes\n");
  Json c = get_game_log(std::nullopt, 0);
  EXPECT_EQ(c["lines"], Json::array({"shared \xEF\xBF\xBD latest", "debug"}));
  EXPECT_EQ(c["fileSize"], stdfs::file_size(shared / "latest.log") + stdfs::file_size(shared / "debug.log"));

  // A profile whose log is older than the shared one gets the shared folder's.
  const auto own = home.game_data() / "profiles/Mods/logs";
  write_file(own / "latest.log", "profile line\n");
  set_mtime(own / "latest.log", 600);
  append(shared / "latest.log", "shared again\n");
  c = get_game_log(std::string("Mods"), 0);
  EXPECT_EQ(c["lines"], Json::array({"shared again"}));
  set_mtime(own / "latest.log", 0);
  set_mtime(shared / "latest.log", 600);
  c = get_game_log(std::string("Mods"), 0);
  EXPECT_EQ(c["lines"], Json::array({"profile line"}));

  // No folder at all, or a hostile profile id: nothing, never an error.
  c = get_game_log(std::string("../../etc"), 0);
  EXPECT_TRUE(c["lines"].empty());
  GameHome empty;
  c = get_game_log(std::nullopt, 0);
  EXPECT_EQ(c, Json::parse(R"({"lines":[],"position":0,"truncated":false,"fileSize":0,"skipped":0})"));
}

TEST(GameLog, LinksInTheLogsFolderAreNotRead) {
  GameHome home;
  testing::TempDir outside;
  write_file(outside.path() / "secret.txt", "outside secret\n");
  // The shared latest.log is a link; beside it a real log and a linked "other.log".
  const auto shared = home.game_data() / "logs";
  stdfs::create_directories(shared);
  stdfs::create_symlink(outside.path() / "secret.txt", shared / "latest.log");
  stdfs::create_symlink(outside.path() / "secret.txt", shared / "other.log");
  write_file(shared / "debug.log", "debug line\n");
  Json c = get_game_log(std::nullopt, 0);
  EXPECT_EQ(c["lines"], Json::array({"debug line"}));
  EXPECT_EQ(c["fileSize"], 11);

  // A profile whose logs folder is a link elsewhere: the shared folder is read instead.
  stdfs::create_directories(home.game_data() / "profiles" / "Linked");
  write_file(outside.path() / "logs" / "latest.log", "outside log\n");
  stdfs::create_directory_symlink(outside.path() / "logs", home.game_data() / "profiles" / "Linked" / "logs");
  append(shared / "debug.log", "more debug\n");
  c = get_game_log(std::string("Linked"), 0);
  EXPECT_EQ(c["lines"], Json::array({"more debug"}));
}

TEST(LogTail, LastLinesWithLimits) {
  testing::TempDir dir;
  const auto file = dir.path() / "corvalith.log";
  EXPECT_EQ(*get_log_tail(std::nullopt, dir.path(), "corvalith.log"), Json::parse(R"({"content":"","lines":0,"truncated":false})"));

  write_file(file, numbered(0, 3000) + "bad \xc3 byte\r\n");
  struct Case {
    std::optional<uint64_t> asked;
    size_t lines;
  };
  for (const Case& k : {Case{5000, 2000}, Case{std::nullopt, 500}, Case{3, 3}}) {
    Json t = *get_log_tail(k.asked, dir.path(), "corvalith.log");
    EXPECT_EQ(t["lines"], k.lines);
    EXPECT_TRUE(t["truncated"].get<bool>());
    const std::string content = t["content"];
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), static_cast<long>(k.lines) - 1);
    EXPECT_EQ(content.substr(content.rfind('\n') + 1), "bad \xEF\xBF\xBD byte");  // the real last line
  }
  Json none = *get_log_tail(0, dir.path(), "corvalith.log");
  EXPECT_EQ(none["content"], "");
  EXPECT_TRUE(none["truncated"].get<bool>());

  ::chmod(file.c_str(), 0);
  if (::geteuid() != 0) EXPECT_EQ(get_log_tail(std::nullopt, dir.path(), "corvalith.log").error().rfind("Failed to open log file: ", 0), 0u);
}

// The launcher's log, or its logs folder, replaced by a link (also while the program runs):
// the tail is read from neither, and the answer says why without a byte of what it points at.
TEST(LogTail, ALinkInPlaceOfTheLogOrItsFolderIsNotRead) {
  GameHome home;
  lib::Registry registry;
  bind(registry);
  testing::TempDir outside;
  write_file(outside.path() / "corvalith.log", "root:secret\n");
  const auto logs = home.launcher() / "logs";
  const auto refused =
      std::make_pair(false, std::string(R"x("Failed to open log file: Too many levels of symbolic links (os error 40)")x"));
  write_file(logs / "corvalith.log", "own line\n");
  EXPECT_EQ(test::outcome(registry, "get_log_tail").second, R"({"content":"own line","lines":1,"truncated":false})");
  stdfs::remove(logs / "corvalith.log");
  stdfs::create_symlink(outside.path() / "corvalith.log", logs / "corvalith.log");
  EXPECT_EQ(test::outcome(registry, "get_log_tail"), refused);
  stdfs::remove_all(logs);
  stdfs::create_directory_symlink(outside.path(), logs);
  EXPECT_EQ(test::outcome(registry, "get_log_tail"), refused);
}

TEST(LogTail, SizeCutKeepsTheNewestLinesOnWholeCharacters) {
  testing::TempDir dir;
  const auto file = dir.path() / "corvalith.log";
  std::string text;
  for (int i = 0; i < 2000; ++i) text += fmt::format("{:04d}", i) + std::string(395, 'x') + "\n";
  write_file(file, text);
  Json t = *get_log_tail(2000, dir.path(), "corvalith.log");
  const std::string content = t["content"];
  EXPECT_LE(content.size(), 500'000u);
  EXPECT_EQ(content.substr(content.rfind('\n') + 1, 4), "1999");
  EXPECT_EQ(content.size() % 400, 399u);  // whole lines only
  EXPECT_EQ(t["lines"], 2000);
  EXPECT_TRUE(t["truncated"].get<bool>());

  // One line of 3-byte characters longer than the limit: cut on a character boundary.
  std::string wide;
  for (int i = 0; i < 200'000; ++i) wide += "★";
  write_file(file, "x" + wide + "\n");
  t = *get_log_tail(std::nullopt, dir.path(), "corvalith.log");
  const std::string cut = t["content"];
  EXPECT_LE(cut.size(), 500'000u);
  EXPECT_GE(cut.size(), 499'998u);
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_EQ(cut.substr(0, 3), "★");
}

// A stand-in for the desktop's opener that records what it was asked to open.
class Opener : public ::testing::Test {
 protected:
  Opener() : path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
    write_file(dir_.path() / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record().string() + "'\n");
    ::chmod((dir_.path() / "bin/xdg-open").c_str(), 0755);
  }
  stdfs::path record() const { return dir_.path() / "opened.txt"; }
  std::string opened() const {
    for (int i = 0; i < 500 && !stdfs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(record());
  }
  testing::TempDir dir_;
  testing::ScopedEnv path_;
};

TEST_F(Opener, FoldersAreCreatedOnlyInsideTheLaunchersOwnFolders) {
  GameHome home;
  // Inside the launcher folder and a profile's game folder: made, then opened.
  const auto in_launcher = home.launcher() / "logs" / "new folder";
  ASSERT_TRUE(open_folder(in_launcher.string()).ok());
  EXPECT_TRUE(stdfs::is_directory(in_launcher));
  const auto in_profile = home.game_data() / "profiles" / "Survival" / "screenshots";
  ASSERT_TRUE(open_folder(in_profile.string()).ok());
  EXPECT_TRUE(stdfs::is_directory(in_profile));
  const std::string both = in_launcher.string() + "\n" + in_profile.string() + "\n";
  corvalith::testing::eventually([&] { return read_file(record()).size() >= both.size(); });
  // The openers run on their own, so they may finish in either order.
  std::string got = opened();
  std::vector<std::string> lines;
  {
    std::istringstream in(got);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{in_profile.string(), in_launcher.string()}));

  // Elsewhere only what exists is opened; nothing is made there.
  const auto outside = dir_.path() / "elsewhere" / "inner";
  auto st = open_folder(outside.string());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to open folder: " + outside.string() + " does not exist");
  EXPECT_FALSE(stdfs::exists(dir_.path() / "elsewhere"));
  stdfs::create_directories(outside);
  EXPECT_TRUE(open_folder(outside.string()).ok());
  // A path that climbs out of the launcher folder counts as outside.
  const auto climbing = (home.launcher() / ".." / ".." / "climbed").string();
  EXPECT_FALSE(open_folder(climbing).ok());
  EXPECT_FALSE(stdfs::exists(home.root() / "climbed"));

  // Relative paths name nothing below the working folder.
  {
    const auto cwd = stdfs::current_path();
    stdfs::current_path(dir_.path());
    st = open_folder("made-here");
    stdfs::current_path(cwd);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failed to open folder: made-here is not an absolute path");
    EXPECT_FALSE(stdfs::exists(dir_.path() / "made-here"));
  }

  // A link planted inside the launcher folder is not passed through to make a folder.
  stdfs::create_directories(dir_.path() / "target");
  stdfs::create_directory_symlink(dir_.path() / "target", home.launcher() / "planted");
  st = open_folder((home.launcher() / "planted" / "made").string());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to create directory: ", 0), 0u) << st.error();
  EXPECT_FALSE(stdfs::exists(dir_.path() / "target" / "made"));

  write_file(dir_.path() / "notes.txt", "x");
  st = open_folder((dir_.path() / "notes.txt").string());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to open folder: ", 0), 0u);
}

TEST_F(Opener, GameLogsFolderFallsBackToTheSharedOne) {
  GameHome home;
  ASSERT_TRUE(open_game_logs_folder(std::string("Never Ran")).ok());
  EXPECT_TRUE(stdfs::is_directory(home.game_data() / "logs"));
  EXPECT_EQ(opened(), (home.game_data() / "logs").string() + "\n");
}

}  // namespace
}  // namespace corvalith::commands::logs
