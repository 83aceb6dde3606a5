// The real program under the test display: the window `main` opens with its title and
// sizes, loads the embedded page, a call from the page round-trips through the bridge, and
// SIGTERM ends the program together with its web processes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "core/fs.h"
#include "net/endpoints.h"
#include "platform/platform.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith {
namespace {

using corvalith::testing::TempDir;

std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  platform::SpawnRequest r;
  r.program = program;
  r.args = args;
  auto out = platform::run_captured(r, std::chrono::seconds(20));
  return out.ok() ? out->out : "";
}

// The process ids below `root`.
std::set<int> descendants(int root) {
  std::map<int, int> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = fs::read_file(e.path() / "stat").value_or("");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state != 'Z')
      parent[std::stoi(name)] = ppid;
  }
  std::set<int> out;
  std::vector<int> todo{root};
  while (!todo.empty()) {
    const int p = todo.back();
    todo.pop_back();
    for (const auto& [pid, ppid] : parent)
      if (ppid == p && out.insert(pid).second) todo.push_back(pid);
  }
  return out;
}

bool running(int pid) {
  const std::string stat = fs::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(WindowE2E, OpensTheInterfaceAndAnswersAPageCall) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (./dev test provides Xvfb)";
  TempDir home;
  const auto snapshot = std::filesystem::path(CORVALITH_BINARY).parent_path() / "e2e-window.png";
  std::filesystem::remove(snapshot);

  platform::SpawnRequest r;
  r.program = CORVALITH_BINARY;
  r.env["HOME"] = home.path().string();
  r.env["XDG_DATA_HOME"] = std::nullopt;
  r.env["XDG_CACHE_HOME"] = std::nullopt;
  r.env["NO_AT_BRIDGE"] = "1";
  // Every remote service on a closed loopback port: the page's update check, its first Java
  // set-up and the rest stay on the machine.
  for (int e = 0; e <= static_cast<int>(net::Endpoint::PublisherSessionServer); ++e) {
    const auto& info = net::endpoint_info(static_cast<net::Endpoint>(e));
    const auto scheme = info.default_base.substr(0, info.default_base.find("://"));
    r.env[std::string(info.env)] = std::string(scheme) + "://127.0.0.1:9";
  }
  r.env["CORVALITH_SHELL_PROBE"] = snapshot.string();
  r.working_dir = home.path();
  r.capture_output = true;
  auto spawned = platform::spawn(r);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(spawned));
  auto& child = *std::get<std::unique_ptr<platform::Child>>(spawned);

  const auto log_file = home.path() / ".local/share/Corvalith/logs/corvalith.log";
  std::string log;
  // The probe waits in the page for the interface and the echo, however long that takes;
  // this bound only keeps a broken program from holding the test forever, and ends well before
  // the test's own limit so that what the program logged is reported.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(200);
  while (std::chrono::steady_clock::now() < give_up && log.find("[probe] snapshot") == std::string::npos) {
    if (child.try_wait()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = fs::read_file(log_file).value_or("");
  }
  // Said before the program is asked to end, which a hung program may not do.
  if (log.find("[probe] snapshot") == std::string::npos) ADD_FAILURE() << "no snapshot from the page; the log:\n" << log;
  const std::set<int> helpers = descendants(child.pid());
  std::map<int, std::string> names;
  for (int pid : helpers) {
    std::string comm = fs::read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    names[pid] = comm;
  }

  const std::string tree = run_tool("/usr/bin/xwininfo", {"-root", "-tree"});
  std::smatch m;
  const bool listed = std::regex_search(
      tree, m, std::regex(R"((0x[0-9a-f]+) \"Corvalith Launcher\": \(.*\)\s+(\d+)x(\d+)\+)"));
  std::string hints;
  if (listed)
    hints = run_tool("/usr/bin/xprop", {"-id", m[1].str(), "WM_NORMAL_HINTS", "WM_CLASS"});

  ::kill(child.pid(), SIGTERM);
  (void)child.read_stdout();
  const std::string err = child.read_stderr();
  EXPECT_EQ(child.wait(), 0) << err;
  // The web engine's processes went with it: the page's process before the program ended, the
  // network process once its connection closed (a bound for a loaded machine; the bench times it).
  EXPECT_FALSE(helpers.empty());
  for (int pid : helpers)
    if (names[pid] == "WebKitWebProces") EXPECT_FALSE(running(pid)) << "the page's process outlived the program";
  for (int i = 0; i < 400 && std::any_of(helpers.begin(), helpers.end(), running); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int pid : helpers) EXPECT_FALSE(running(pid)) << "process " << pid << " outlived the program";

  ASSERT_TRUE(listed) << tree;
  // The built-in size, or the screen's where it is smaller (no window manager here: the work
  // area is the whole screen; ./dev test's screen is 1280x800).
  std::smatch root;
  const std::string screen = run_tool("/usr/bin/xwininfo", {"-root"});
  ASSERT_TRUE(std::regex_search(screen, root, std::regex(R"(-geometry (\d+)x(\d+))"))) << screen;
  const int width = std::min(1248, std::stoi(root[1].str())), height = std::min(810, std::stoi(root[2].str()));
  EXPECT_EQ(m[2].str() + "x" + m[3].str(), std::to_string(width) + "x" + std::to_string(height));
  EXPECT_NE(hints.find("minimum size: 1024 by 650"), std::string::npos) << hints;
  // The installed menu entry's name and StartupWMClass.
  EXPECT_NE(
      hints.find("WM_CLASS(STRING) = \"com.corvalith.launcher\", \"Com.corvalith.launcher\"\n"),
      std::string::npos)
      << hints;

  EXPECT_NE(log.find("][INFO][corvalith_lib] Main window initialized\n"), std::string::npos) << log;
  const auto at = log.find("[probe] page call answered ");
  ASSERT_NE(at, std::string::npos) << log << err;
  const std::string line = log.substr(at + 27, log.find('\n', at) - at - 27);
  const auto probe = nlohmann::json::parse(line);
  EXPECT_EQ(probe["answer"], nlohmann::json::parse(R"({"ok":true,"value":"2.2.0"})"));
  EXPECT_EQ(probe["href"], "corvalith://localhost/index.html");
  EXPECT_EQ(probe["platform"], "linux");
  // The page's own log line came back to it as a log://log event.
  ASSERT_TRUE(probe["event"].is_object()) << line << "\n" << log;
  EXPECT_EQ(probe["event"]["level"], 3);
  EXPECT_NE(probe["event"]["message"].get<std::string>().find("][INFO][webview] probe-echo"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(snapshot));
}

}  // namespace
}  // namespace corvalith
