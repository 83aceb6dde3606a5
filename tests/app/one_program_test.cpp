// One program per data folder, with the real program: a second start on a folder that a
// running program holds ends at once and writes nothing; a second window hands over to the
// first; other data folders run side by side; a killed holder leaves the folder free.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "core/fs.h"
#include "platform/platform.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith {
namespace {

namespace stdfs = std::filesystem;
using corvalith::testing::TempDir;

platform::SpawnRequest program_in(const TempDir& home, std::vector<std::string> args) {
  platform::SpawnRequest r;
  r.program = CORVALITH_BINARY;
  r.args = std::move(args);
  r.env["HOME"] = home.path().string();
  r.env["XDG_DATA_HOME"] = std::nullopt;
  r.env["CORVALITH_FILES_URL"] = "https://127.0.0.1:9";
  r.working_dir = home.path();
  r.capture_output = true;
  return r;
}

stdfs::path launcher_folder(const TempDir& home) { return home.path() / ".local/share/Corvalith"; }
stdfs::path log_of(const TempDir& home) { return launcher_folder(home) / "logs/corvalith.log"; }

// A program that runs until the test ends it.
struct Holder {
  const TempDir& home;
  std::unique_ptr<platform::Child> child;

  // Started, and past its start-up work (the hardware snapshot is its last line).
  Holder(const TempDir& h, std::vector<std::string> args) : home(h) {
    const size_t before = count("[hardware] collected");
    auto spawned = platform::spawn(program_in(home, std::move(args)));
    if (auto* c = std::get_if<std::unique_ptr<platform::Child>>(&spawned)) child = std::move(*c);
    EXPECT_TRUE(child);
    EXPECT_TRUE(child && corvalith::testing::eventually([&] { return count("[hardware] collected") > before; }))
        << fs::read_file(log_of(home)).value_or("");
  }
  // How often the log holds `line` (an earlier program's lines included).
  size_t count(std::string_view line) const {
    const std::string log = fs::read_file(log_of(home)).value_or("");
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  bool logs(std::string_view line) {
    return child && corvalith::testing::eventually([&] { return count(line) > 0; });
  }
  bool running() { return child && !child->try_wait(); }
  int stop() {
    ::kill(child->pid(), SIGTERM);
    return child->wait();
  }
  ~Holder() {
    if (running()) {
      (void)child->kill();
      child->wait();
    }
  }
};

platform::RunOutput run_second(const TempDir& home, std::vector<std::string> args) {
  auto r = platform::run_captured(program_in(home, std::move(args)), std::chrono::seconds(60));
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : platform::RunOutput{};
}

// Every file below `dir` and its bytes.
std::map<std::string, std::string> files_below(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[stdfs::relative(e.path(), dir).string()] = fs::read_file(e.path()).value_or("");
  }
  return out;
}

TEST(OneProgram, ASecondStartOnHeldDataEndsAndChangesNothing) {
  TempDir home;
  Holder first(home, {"--serve-ui", "0"});
  // Its own start-up writes are over: the skin-loader refresh has made the default settings.
  ASSERT_TRUE(first.logs("Serving the interface on"));
  ASSERT_TRUE(corvalith::testing::eventually([&] { return stdfs::exists(launcher_folder(home) / "settings.json"); }));
  // A log past its rotation size: a second start that set up its log would rotate it.
  { std::ofstream(log_of(home), std::ios::app) << std::string(3'100'000, '.') << '\n'; }
  const stdfs::path data = home.path() / ".local/share";
  const auto before = files_below(data);

  const std::string message = "Corvalith is already running on the data folder " + launcher_folder(home).string() +
                              "; this start ends and changes nothing\n";
  // A second loopback server, and a window: there is none to show, so it ends the same way.
  for (const auto& args : {std::vector<std::string>{"--serve-ui", "0"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "window" : "--serve-ui");
    const auto second = run_second(home, args);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, message);
    EXPECT_EQ(second.out, "");
  }
  EXPECT_TRUE(first.logs("Another start of the program asked for a window; this one serves the interface without one"));

  // The first program's own log goes on (one more line); nothing else changed, nothing rotated.
  auto after = files_below(data);
  const std::string log_name = "Corvalith/logs/corvalith.log";
  EXPECT_TRUE(after[log_name].starts_with(before.at(log_name)));
  after[log_name] = before.at(log_name);
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : after)
    if (!before.contains(name) || before.at(name) != bytes) changed.push_back(name);
  for (const auto& [name, bytes] : before)
    if (!after.contains(name)) changed.push_back(name);
  EXPECT_EQ(changed, std::vector<std::string>{});
  EXPECT_TRUE(first.running());
  EXPECT_EQ(first.stop(), 0);
}

TEST(OneProgram, ProgramsOnOtherDataFoldersRunSideBySide) {
  TempDir a, b;
  Holder first(a, {"--serve-ui", "0"});
  Holder second(b, {"--serve-ui", "0"});
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(second.stop(), 0);
}

// The lock dies with its process: after kill -9 the next start holds the folder, and its own
// later starts are refused again.
TEST(OneProgram, AKilledHolderLeavesTheDataFree) {
  TempDir home;
  {
    Holder first(home, {"--serve-ui", "0"});
    ::kill(first.child->pid(), SIGKILL);
    first.child->wait();
  }
  Holder next(home, {"--serve-ui", "0"});
  EXPECT_TRUE(next.running());
  EXPECT_EQ(run_second(home, {"--serve-ui", "0"}).exit_code, 1);
  EXPECT_EQ(next.stop(), 0);
}

// A second start of the window hands over to the first: the first shows its window, the
// second ends with 0. A loopback server on that folder is still refused.
TEST(OneProgram, ASecondWindowHandsOverToTheFirst) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempDir home;
  Holder first(home, {});
  ASSERT_TRUE(first.logs("Main window initialized"));
  const auto second = run_second(home, {});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, "Corvalith is already running on the data folder " + launcher_folder(home).string() +
                            "; its window is shown\n");
  EXPECT_TRUE(first.logs("Another start of the program handed over to this one: showing the window"));
  EXPECT_EQ(run_second(home, {"--serve-ui", "0"}).exit_code, 1);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(first.stop(), 0);
}

// Removing the lock file lets no second program in: the lock is held on the folder too.
TEST(OneProgram, RemovingTheLockFileLetsNoSecondProgramIn) {
  TempDir home;
  Holder first(home, {"--serve-ui", "0"});
  ASSERT_TRUE(first.logs("Serving the interface on"));
  ASSERT_TRUE(stdfs::remove(launcher_folder(home) / ".corvalith.lock"));
  const auto second = run_second(home, {"--serve-ui", "0"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "Corvalith is already running on the data folder " + launcher_folder(home).string() +
                            "; this start ends and changes nothing\n");
  EXPECT_EQ(first.stop(), 0);
}

// Callers that connect to the first program's socket and say nothing hold up no hand-over: the
// second start's whole exchange, its connection included, ends within its limit.
TEST(OneProgram, SilentCallersOnTheSocketHoldUpNoHandOver) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2048 && files.rlim_max >= 2048) {
    files.rlim_cur = 2048;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  TempDir home;
  Holder first(home, {});
  ASSERT_TRUE(first.logs("Main window initialized"));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (launcher_folder(home) / ".corvalith.sock").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // 1,000 connections asked for without waiting, that send nothing.
  std::vector<int> silent;
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  const auto second = run_second(home, {});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, "Corvalith is already running on the data folder " + launcher_folder(home).string() +
                            "; its window is shown\n");
  EXPECT_TRUE(first.logs("Another start of the program handed over to this one: showing the window"));
  for (int fd : silent) ::close(fd);
  EXPECT_EQ(first.stop(), 0);
}

}  // namespace
}  // namespace corvalith
