/*
 * Runs the built program as a child process in a throwaway home folder and judges it by its exit
 * code, output streams and log file. Both tests take their spawn request from launcher_in: one
 * ends the running program with SIGTERM, the other lets it fail by itself at start.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "core/fs.h"
#include "platform/platform.h"
#include "test_env.h"

namespace corvalith {
namespace {

using corvalith::testing::TempDir;

platform::SpawnRequest launcher_in(const TempDir& home) {
  platform::SpawnRequest r;
  r.program = CORVALITH_BINARY;
  r.env["HOME"] = home.path().string();
  // The tests look for the data under HOME/.local/share, so an XDG_DATA_HOME inherited from the
  // caller must not move it.
  r.env["XDG_DATA_HOME"] = std::nullopt;
  r.env["CORVALITH_FILES_URL"] = "https://127.0.0.1:9";  // the page's update check stays local
  r.working_dir = home.path();
  r.capture_output = true;
  return r;
}

TEST(AppStart, BannerThenWaitsUntilTerminated) {
  TempDir home;
  auto spawned = platform::spawn(launcher_in(home));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(spawned));
  auto& child = *std::get<std::unique_ptr<platform::Child>>(spawned);
  const auto log_file = home.path() / ".local/share/Corvalith/logs/corvalith.log";
  std::string log;
  // The checks below need the hardware line, so the signal must not come before it.
  corvalith::testing::eventually([&] {
    log = fs::read_file(log_file).value_or("");
    return log.find("[hardware] collected") != std::string::npos;
  });
  ::kill(child.pid(), SIGTERM);
  const std::string out = child.read_stdout();
  EXPECT_EQ(child.wait(), 0);

  const auto facts = platform::system_facts();
  const std::vector<std::string> banner = {
      "][INFO][corvalith_lib] === Corvalith v2.2.0 starting ===\n",
      "][INFO][corvalith_lib] Logs directory: " + (home.path() / ".local/share/Corvalith/logs").string() + "\n",
      "][INFO][corvalith_lib] OS: linux\n",
      "][INFO][corvalith_lib] Arch: " + facts.arch + "\n",
  };
  size_t at = 0;
  for (const auto& line : banner) {
    // Searching from the end of the previous match proves the order; other lines may stand
    // between.
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << out;
    at = found + line.size();
  }
  EXPECT_EQ(out.rfind("[20", 0), 0u);
  EXPECT_NE(log.find("][DEBUG][corvalith_lib::commands::hardware] [hardware] collected: cpu="), std::string::npos);
  // The file was read before the signal, so it need only be a prefix of the full output.
  EXPECT_EQ(log, out.substr(0, log.size()));
}

TEST(AppStart, UnwritableLogFolderStopsWith101) {
  TempDir home;
  std::filesystem::create_directories(home.path() / ".local/share");
  // A plain file where the folder belongs makes creating the logs folder fail even for root.
  std::ofstream(home.path() / ".local/share/Corvalith") << "a plain file";
  auto r = platform::run_captured(launcher_in(home), std::chrono::seconds(30));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 101);
  EXPECT_NE(r->err.find("error while running the application: "), std::string::npos) << r->err;
  EXPECT_EQ(r->out, "");
}

}  // namespace
}  // namespace corvalith
