/*
 * Exercises the platform layer against the real Linux system: folders derived from environment
 * variables, machine facts, child processes, opening links and folders, and ending children by
 * name. Most process tests fill a SpawnRequest, start it through must_spawn or run_captured, and
 * judge the child by its output and exit code, with small shell scripts observing things from
 * inside the child. A death by signal is expected as 128 plus the signal number. Environment
 * changes are held in ScopedEnv objects, so the code under test has to run while those objects are
 * alive.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/fs.h"
#include "test_env.h"

namespace corvalith::platform {
namespace {

using corvalith::testing::ScopedEnv;
using corvalith::testing::TempDir;

TEST(Folders, XdgDataHomeThenHomeThenDot) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/xdg");
    ScopedEnv home("HOME", "/home/player");
    EXPECT_EQ(roaming_app_data_dir(), "/srv/xdg");
    EXPECT_EQ(launcher_data_dir(), "/srv/xdg/Corvalith");
    EXPECT_EQ(game_data_dir(), "/srv/xdg/.corvalith");
    EXPECT_EQ(vanilla_game_dir(), "/home/player/.minecraft");
  }
  {
    // An empty XDG_DATA_HOME counts as unset, so the lookup moves on to HOME and appends
    // .local/share.
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", "/home/player");
    EXPECT_EQ(roaming_app_data_dir(), "/home/player/.local/share");
  }
  {
    // A relative XDG_DATA_HOME is ignored as well. With HOME removed too, nothing is left to build
    // on and the data folders start at the current directory, while home_dir stays empty.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home(
        "HOME", std::nullopt);
    EXPECT_EQ(roaming_app_data_dir(), ".");
    EXPECT_EQ(launcher_data_dir().string(), "./Corvalith");
    EXPECT_EQ(home_dir(), "");
    EXPECT_EQ(vanilla_game_dir().string(), "./.minecraft");
  }
}

TEST(Folders, ExecutablePathIsThisTestProgram) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "corvalith_tests");
}

TEST(SystemFacts, RealMachine) {
  auto m = memory_status();
  ASSERT_TRUE(m.has_value());
  EXPECT_GT(m->total_bytes, 0u);
  EXPECT_LE(m->available_bytes, m->total_bytes);
  const auto f = system_facts();
  EXPECT_EQ(f.os, "linux");
  EXPECT_FALSE(f.os_version.empty());
  // System files often keep such values in quotes; the version has to arrive without them.
  EXPECT_EQ(f.os_version.find('"'), std::string::npos);
  EXPECT_EQ(f.arch, current_profile().arch);
  EXPECT_EQ(current_profile().os_name, "linux");
  EXPECT_EQ(current_profile().classpath_separator, ':');
  // The Windows profile can be examined on Linux too, so both separators are checked on one
  // machine.
  EXPECT_EQ(windows_profile().classpath_separator, ';');
  EXPECT_EQ(windows_profile().natives_key, "windows");
}

// Turns the variant from spawn into a plain pointer. A failed start is recorded as a test failure
// and gives null, because the ASSERT macros cannot be used in a function that returns a value;
// callers must therefore check the pointer before using it.
std::unique_ptr<Child> must_spawn(const SpawnRequest& r) {
  auto s = spawn(r);
  if (auto* e = std::get_if<SpawnError>(&s)) {
    ADD_FAILURE() << e->message;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Child>>(s));
}

TEST(Spawn, ArgumentsEnvironmentAndFolderReachTheChild) {
  TempDir dir;
  // Present in the parent, so that "unset" in the child's output proves a removal and not a
  // variable that never existed.
  ScopedEnv removed("CORVALITH_TEST_REMOVED", "present");
  SpawnRequest r;
  r.program = "/bin/sh";
  // The arguments arrive as given: no shell in between parses the one with spaces and quotes.
  r.args = {"-c", "printf '%s|' \"$1\" \"$CORVALITH_TEST_SET\" \"${CORVALITH_TEST_REMOVED-unset}\" \"$(pwd)\"; echo err >&2; exit 3",
            "sh", "a b; 'c' $(x)"};
  r.env["CORVALITH_TEST_SET"] = "value";
  // An entry without a value removes the variable from the child's environment, where a string
  // sets it.
  r.env["CORVALITH_TEST_REMOVED"] = std::nullopt;
  r.working_dir = dir.path();
  r.capture_output = true;
  auto child = must_spawn(r);
  ASSERT_TRUE(child);
  // The shell takes "sh" as $0, so the awkward text is $1. printf repeats its format for each
  // argument, which ends every value with a bar, and the form with "-unset" prints that word only
  // if the variable is absent, not if it is empty.
  EXPECT_EQ(child->read_stdout(), "a b; 'c' $(x)|value|unset|" + dir.path().string() + "|");
  EXPECT_EQ(child->read_stderr(), "err\n");
  EXPECT_EQ(child->wait(), 3);
  // The kernel hands out an exit status once, so later calls must answer from a remembered value.
  EXPECT_EQ(child->wait(), 3);
  EXPECT_EQ(child->try_wait(), 3);
}

TEST(Spawn, WithheldVariablesStayOutOfChildrenUnlessAsked) {
  ScopedEnv kept("CORVALITH_TEST_KEPT", "kept");
  ScopedEnv withheld("CORVALITH_TEST_WITHHELD", "web only");
  ScopedEnv asked("CORVALITH_TEST_WITHHELD_ASKED", "web only");
  withhold_from_children("CORVALITH_TEST_WITHHELD");
  withhold_from_children("CORVALITH_TEST_WITHHELD_ASKED");
  SpawnRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", "printf '%s|' \"$CORVALITH_TEST_KEPT\" \"${CORVALITH_TEST_WITHHELD-unset}\" \"$CORVALITH_TEST_WITHHELD_ASKED\""};
  // A value set explicitly in the request wins over the withholding.
  r.env["CORVALITH_TEST_WITHHELD_ASKED"] = "asked";
  r.capture_output = true;
  auto child = must_spawn(r);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read_stdout(), "kept|unset|asked|");
  EXPECT_EQ(child->wait(), 0);
}

TEST(Spawn, MissingProgramIsASpawnError) {
  SpawnRequest r;
  r.program = "/nonexistent/program";
  auto s = spawn(r);
  ASSERT_TRUE(std::holds_alternative<SpawnError>(s));
  // A program that cannot be executed is reported by spawn itself with the errno, not as a child
  // that started and then exited with some code.
  EXPECT_EQ(std::get<SpawnError>(s).code, ENOENT);
  EXPECT_EQ(std::get<SpawnError>(s).message, "No such file or directory (os error 2)");
  r.program = "no-such-program-on-path";
  EXPECT_TRUE(std::holds_alternative<SpawnError>(spawn(r)));
}

TEST(Spawn, ATextHoldingNulIsRefusedNotCut) {
  // Cut at the NUL, each of these would start "/bin/echo" with other arguments than asked.
  SpawnRequest program;
  // The explicit length keeps the text behind the NUL: 9 characters of path, the NUL and 3 more
  // make 13. Built from the literal alone, the string would end at the NUL and the test would
  // prove nothing.
  program.program = std::string("/bin/echo\0-rf", 13);
  SpawnRequest argument;
  argument.program = "/bin/echo";
  argument.args = {std::string("safe\0 --other", 14)};
  SpawnRequest environment;
  environment.program = "/bin/echo";
  environment.env["A"] = std::string("b\0c", 3);
  for (const SpawnRequest* r : {&program, &argument, &environment}) {
    auto s = spawn(*r);
    ASSERT_TRUE(std::holds_alternative<SpawnError>(s));
    EXPECT_EQ(std::get<SpawnError>(s).code, EINVAL);
  }
}

TEST(Spawn, KillEndsTheChildAndIsHarmlessAfterItEnded) {
  SpawnRequest r;
  r.program = "/bin/sleep";
  r.args = {"30"};
  auto child = must_spawn(r);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->try_wait(), std::nullopt);
  ASSERT_TRUE(child->kill().ok());
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  // After wait has collected the child, its pid may already belong to another process, so a late
  // kill has to succeed without needing a live child.
  EXPECT_TRUE(child->kill().ok());
}

TEST(Spawn, KillFromAnotherThreadWhileWaiting) {
  SpawnRequest r;
  r.program = "/bin/sleep";
  r.args = {"30"};
  auto child = must_spawn(r);
  ASSERT_TRUE(child);
  int code = 0;
  std::thread waiter([&] { code = child->wait(); });
  // Gives the waiter time to enter wait. If wait held a lock that kill needs, the kill would block
  // until the sleep ended after 30 seconds, and the code would be 0 instead of 137.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(child->kill().ok());
  waiter.join();
  EXPECT_EQ(code, 128 + SIGKILL);
}

// A descriptor the launcher left open without close-on-exec (a library's socket) stays
// with the launcher: the game must not hold the launcher's connections.
TEST(Spawn, ChildInheritsOnlyItsStandardStreams) {
  TempDir dir;
  const int opened = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(opened, 0);
  // dup2 leaves close-on-exec off on the new descriptor, so 200 would survive an exec if nothing
  // closed it. The high number also catches a cleanup that covers only the lowest descriptors.
  const int high = ::dup2(opened, 200);
  ASSERT_EQ(high, 200);
  SpawnRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", "for n in 0 1 2 " + std::to_string(opened) +
                      " 200; do if [ -e /proc/self/fd/$n ]; then printf '%s ' $n; fi; done"};
  auto out = run_captured(r, std::chrono::seconds(20));
  ::close(high);
  ::close(opened);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->out, "0 1 2 ");
}

TEST(Spawn, ChildDoesNotInheritBlockedSignals) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // A signal mask survives both fork and exec. If the child kept this one, its own SIGTERM would
  // stay pending, and it would sleep and exit with 0 instead of 143.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  SpawnRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", "kill -TERM $$; sleep 5; exit 0"};
  auto out = run_captured(r, std::chrono::seconds(20));
  // Restored before the assertions, since a failing ASSERT returns at once and would leave SIGTERM
  // blocked for the tests that follow.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 128 + SIGTERM);
}

TEST(RunCaptured, CollectsBothStreams) {
  SpawnRequest r;
  r.program = "/bin/sh";
  // More than a pipe holds on stderr while stdout is also written: both must be drained.
  r.args = {"-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; echo out"};
  auto out = run_captured(r, std::chrono::seconds(20));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "out\n");
  EXPECT_EQ(out->err.size(), 200000u);
}

TEST(RunCaptured, TimeLimitKillsTheChild) {
  SpawnRequest r;
  r.program = "/bin/sleep";
  r.args = {"30"};
  const auto start = std::chrono::steady_clock::now();
  auto out = run_captured(r, std::chrono::milliseconds(200));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->timed_out);
  // The bound is far above the 200 ms limit to allow for a busy machine, yet well below the 30
  // seconds of an unkilled sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  r.program = "/nonexistent";
  auto missing = run_captured(r, std::chrono::seconds(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Open, RefusesWhatIsNotAWebAddress) {
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "-h", "", "ftp://x",
                          "https://x\n--help"}) {
    EXPECT_FALSE(open_url(bad).ok()) << bad;
  }
}

TEST(Open, HandsTheTargetToTheDefaultHandlerAsOneArgument) {
  TempDir dir;
  const auto record = dir.path() / "args";
  {
    std::ofstream fake(dir.path() / "xdg-open");
    // The script records the argument count and then each argument on its own line. It writes to a
    // side file and renames it, so the polling reader cannot see a half-written record.
    fake << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " << record.string() << ".part && mv "
         << record.string() << ".part " << record.string() << "\n";
  }
  std::filesystem::permissions(dir.path() / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  // The handler may still be running when the open call returns, hence the polling. Removing the
  // record makes the next read wait for its own call.
  auto read_record = [&] {
    corvalith::testing::eventually([&] { return std::filesystem::exists(record); });
    std::ifstream in(record);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(record);
    return all;
  };
  ASSERT_TRUE(open_url("https://example.org/a b?x=$(id)&y=`id`").ok());
  EXPECT_EQ(read_record(), "1\nhttps://example.org/a b?x=$(id)&y=`id`\n");
  corvalith::testing::ScopedCwd cwd(dir.path());
  std::filesystem::create_directory(dir.path() / "-folder");
  ASSERT_TRUE(open_folder("-folder").ok());
  // The relative name comes out as an absolute path, because a leading dash would look like an
  // option to the handler.
  EXPECT_EQ(read_record(), "1\n" + (dir.path() / "-folder").string() + "\n");
}

// A child started through a link of the given name, so that the kernel shows it by that name.
std::unique_ptr<Child> spawn_named(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& target, std::vector<std::string> args) {
  std::filesystem::create_symlink(target, dir / name);
  SpawnRequest r;
  r.program = (dir / name).string();
  r.args = std::move(args);
  return must_spawn(r);
}

// SigIgn is a mask of 16 hexadecimal digits in which signal n has bit n-1, so SIGTERM (15) is
// 0x4000. The label with its tab is 8 characters long. An unreadable status file gives false.
bool ignores_sigterm(int pid) {
  const auto status = corvalith::fs::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  const auto at = status.find("SigIgn:\t");
  return at != std::string::npos &&
         (std::stoull(status.substr(at + 8, 16), nullptr, 16) & (1ull << (SIGTERM - 1)));
}

TEST(EndChildProcesses, EndsTheNamedChildrenOnlyAndKillsThoseThatStay) {
  TempDir dir;
  // The names are longer than the kernel keeps (15 characters), as the web engine's are.
  auto helper = spawn_named(dir.path(), "CorvalithTestHelperProcess", "/bin/sleep", {"60"});
  auto stubborn = spawn_named(dir.path(), "CorvalithTestStubbornProcess", "/bin/sh",
                              {"-c", "trap '' TERM; while :; do sleep 1; done"});
  auto game = spawn_named(dir.path(), "CorvalithTestGame", "/bin/sleep", {"60"});
  // The shell must have run its trap before the signals are sent; otherwise it would die of
  // SIGTERM and the SIGKILL stage would go untested.
  ASSERT_TRUE(helper && stubborn && game);
  while (!ignores_sigterm(stubborn->pid())) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Cut to 15 characters the names become CorvalithTestHe, CorvalithTestSt and CorvalithTestGa,
  // still distinct, so the game cannot match by accident. The name without a process adds nothing
  // to the count.
  EXPECT_EQ(end_child_processes({"CorvalithTestHelperProcess", "CorvalithTestStubbornProcess",
                                 "NoSuchProcess"},
                                std::chrono::milliseconds(300)),
            2);
  EXPECT_EQ(helper->wait(), 128 + SIGTERM);
  EXPECT_EQ(stubborn->wait(), 128 + SIGKILL);
  EXPECT_EQ(game->try_wait(), std::nullopt);
  ASSERT_TRUE(game->kill().ok());
  game->wait();
}

}  // namespace
}  // namespace corvalith::platform
