// The installed program is the one that starts again: a running copy of the launcher has its
// file replaced through the update installation, then restarts through the bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <regex>

#include "core/fs.h"
#include "platform/platform.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith {
namespace {

namespace stdfs = std::filesystem;

// Runs the real launcher as a child process, because a restart cannot be tried inside the test
// process. The order matters: the launcher must be serving before its file is replaced, and the
// file replaced before the restart is asked for.
TEST(UpdateRestart, RestartRunsTheReplacedProgramFileWithTheSameArguments) {
  testing::TempDir dir;
  const stdfs::path program = dir.path() / "corvalith";
  // The test overwrites this file later, so it works on a copy and leaves the built binary alone.
  stdfs::copy_file(CORVALITH_BINARY, program);
  const stdfs::path out = dir.path() / "out.txt";
  const stdfs::path marker = dir.path() / "marker";

  platform::SpawnRequest r;
  r.program = "/bin/sh";
  // The two paths become $0 and $1 of the shell command, so they need no quoting inside it. With
  // exec the launcher takes over the shell's process, and the child's pid is then the launcher's
  // own.
  r.args = {"-c", "exec \"$0\" --serve-ui 0 >\"$1\" 2>&1", program.string(), out.string()};
  r.env["HOME"] = dir.path().string();
  r.env["XDG_DATA_HOME"] = std::nullopt;
  r.env["CORVALITH_FILES_URL"] = "https://127.0.0.1:9";
  auto spawned = platform::spawn(r);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(spawned));
  auto& child = *std::get<std::unique_ptr<platform::Child>>(spawned);

  std::smatch m;
  std::string text;
  const std::regex ready(R"(serving http://127\.0\.0\.1:(\d+)/\?token=([\w-]+))");
  ASSERT_TRUE(testing::eventually([&] {
    text = fs::read_file(out).value_or("");
    // Stops early if the launcher exits, instead of waiting out the time. The match points into
    // `text`, so that string must stay unchanged until port and token are copied.
    return std::regex_search(text, m, ready) || child.try_wait().has_value();
  }));
  ASSERT_TRUE(std::regex_search(text, m, ready)) << text;
  const int port = std::stoi(m[1].str());
  const std::string token = m[2].str();

  // Writes the arguments it was started with to the marker file, which shows both that the new
  // file ran and how it was called.
  const std::string next = "#!/bin/sh\necho \"restarted $*\" >\"" + marker.string() + "\"\n";
  auto st = platform::install_update(next, {program, {"--serve-ui", "0"}});
  ASSERT_TRUE(st.ok()) << st.error();

  httplib::Client client("127.0.0.1", port);
  // The answer to the request is ignored, as the process may go away before it replies.
  client.set_read_timeout(5, 0);
  (void)client.Post("/__ipc/plugin%3Aprocess%7Crestart", {{"X-Corvalith-Token", token}}, "{}",
                    "application/json");
  const bool restarted = testing::eventually([&] { return stdfs::exists(marker); }, std::chrono::seconds(30));
  // Without a restart the old launcher would keep serving, and wait() below would not return.
  if (!restarted) ::kill(child.pid(), SIGKILL);
  child.wait();
  ASSERT_TRUE(restarted) << fs::read_file(out).value_or("");
  EXPECT_EQ(fs::read_file(marker).value_or(""), "restarted --serve-ui 0\n");
}

}  // namespace
}  // namespace corvalith
