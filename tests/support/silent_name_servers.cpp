/*
 * Runs the current gtest test again in a forked child with its own network and mount namespaces,
 * and turns the child's end into a pass, failure or skip of the outer test.
 * inside_silent_name_servers() is called in both processes and tells them apart by an environment
 * variable. The parent prepares the resolver files, forks and reads a pipe that stays empty when
 * exec succeeds; the child mounts those files and executes the same binary. In that second run a
 * bound UDP socket collects queries, which silent_name_server_queries() drains and counts.
 */
#include "support/silent_name_servers.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cvtest {
namespace {

constexpr const char* kInsideVariable = "CORVALITH_TEST_SILENT_NAME_SERVERS";
// Far beyond what any test inside needs, short of ctest's own limit.
constexpr std::chrono::seconds kInsideBound{240};

int silent_server_fd = -1;
uint64_t queries_taken = 0;

// What the child could not do before running the test, sent to the parent.
struct SetUpFailure {
  int step = 0;
  int error = 0;
};
// Indexed by SetUpFailure::step. The failed() calls use 1 to 7, so entry 0 is a filler and the
// order here must match theirs.
constexpr const char* kSteps[] = {"",
                                  "unshare(CLONE_NEWNS | CLONE_NEWNET)",
                                  "making the mounts private",
                                  "mounting over /etc/resolv.conf",
                                  "mounting over /etc/hosts",
                                  "mounting over /etc/nsswitch.conf",
                                  "bringing loopback up",
                                  "starting the test again"};

// GTEST_SKIP returns from the function it stands in and needs a void one, hence this helper; the
// caller still has to return by itself.
void skip(const std::string& why) { GTEST_SKIP() << why; }

bool start_silent_server() {
  // Nothing reads the socket until the queries are counted; they wait in its receive queue.
  silent_server_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return silent_server_fd >= 0 &&
         ::bind(silent_server_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Between fork and exec: system calls only.
[[noreturn]] void enter_and_exec(int report, const char* resolv, const char* hosts,
                                 const char* nsswitch, char* const* argv, char* const* envp) {
  // errno is saved before write() can change it. The struct is far below PIPE_BUF, so it arrives
  // whole or not at all, and _exit() skips the exit handlers and stdio buffers copied from the
  // parent.
  auto failed = [report](int step) {
    SetUpFailure f{step, errno};
    (void)!::write(report, &f, sizeof f);
    ::_exit(111);
  };
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) failed(1);
  // Has to precede the bind mounts: with shared propagation they would also appear outside, over
  // the machine's real files in /etc.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failed(2);
  if (::mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) failed(3);
  if (::mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) failed(4);
  if (::mount(nsswitch, "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) failed(5);
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  // A new network namespace starts with loopback down. The current flags are read first so that
  // the two bits are added to them.
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0) failed(6);
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) failed(6);
  ::close(s);
  ::execve("/proc/self/exe", argv, envp);
  // Reached only when execve failed, since on success it does not return.
  failed(7);
}

}  // namespace

bool inside_silent_name_servers() {
  if (const char* inside = std::getenv(kInsideVariable); inside && std::string(inside) == "1") {
    // The socket is kept for the life of the process, so a second call does not bind the port
    // again.
    if (silent_server_fd < 0 && !start_silent_server()) {
      ADD_FAILURE() << "the silent name server cannot listen on 127.0.0.1:53: "
                    << std::strerror(errno);
      return false;
    }
    return true;
  }
  if (::geteuid() != 0) {
    skip("a network namespace of silent name servers needs root");
    return false;
  }

  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char folder_template[] = "/tmp/corvalith-silent-dns.XXXXXX";
  if (!::mkdtemp(folder_template)) {
    ADD_FAILURE() << "no temporary folder: " << std::strerror(errno);
    return false;
  }
  const std::filesystem::path folder = folder_template;
  const std::string resolv = folder / "resolv.conf", hosts = folder / "hosts",
                    nsswitch = folder / "nsswitch.conf";
  write_file(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
  write_file(hosts,
             std::string("127.0.0.1 localhost\n::1 localhost\n127.0.0.1 ") + kHostsFileName + "\n");
  write_file(nsswitch, "hosts: files dns\n");

  std::vector<std::string> args = {
      "/proc/self/exe",
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
  std::vector<std::string> env = {std::string(kInsideVariable) + "=1"};
  // An inherited marker is dropped in favour of the one above, and GTEST_OUTPUT is dropped so that
  // the child does not write over the parent's result file.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kInsideVariable, std::strlen(kInsideVariable)) != 0 &&
        std::strncmp(*e, "GTEST_OUTPUT=", 13) != 0)
      env.emplace_back(*e);
  // These point into the strings of args and env, which must not change from here on. They are
  // built before fork because allocating in the child could hang on a heap lock held by another
  // thread.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int report[2];
  // O_CLOEXEC closes the child's write end on a successful exec, which the parent sees as a read
  // of 0 bytes.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe: " << std::strerror(errno);
    return false;
  }
  // Puts out what is buffered so far, so that it comes before the child's output.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0)
    enter_and_exec(report[1], resolv.c_str(), hosts.c_str(), nsswitch.c_str(), argv.data(),
                   envp.data());
  ::close(report[1]);
  SetUpFailure failure;
  // Blocks until the child has executed or reported a failure. The parent's own write end had to
  // be closed first, or the end of the pipe would never be seen.
  const ssize_t n = child > 0 ? ::read(report[0], &failure, sizeof failure) : -1;
  ::close(report[0]);

  bool ended = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kInsideBound;
  // Polls with WNOHANG because a blocking waitpid could not keep to the bound.
  while (child > 0 && !ended) {
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child)
      ended = true;
    else if (std::chrono::steady_clock::now() > deadline)
      break;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The second wait reaps the killed child before its files are removed.
  if (child > 0 && !ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);

  // The report is looked at before the exit status: a child that failed to set up exits with 111,
  // which would otherwise count as a failed test rather than a skip.
  if (child < 0)
    ADD_FAILURE() << "fork: " << std::strerror(errno);
  else if (n == static_cast<ssize_t>(sizeof failure))
    skip(std::string("no namespace of silent name servers here: ") + kSteps[failure.step] + ": " +
         std::strerror(failure.error));
  else if (!ended)
    ADD_FAILURE() << "the test inside the namespace of silent name servers did not end within "
                  << kInsideBound.count() << " s";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    ADD_FAILURE()
        << "the test failed inside the namespace of silent name servers (its output is above)";
  // False whatever the outcome, so that the test's body does not run outside the namespace.
  return false;
}

uint64_t silent_name_server_queries() {
  char buf[1500];
  // Each recv takes one datagram, and MSG_DONTWAIT ends the loop once the queue is empty. The
  // total carries over between calls.
  while (silent_server_fd >= 0 && ::recv(silent_server_fd, buf, sizeof buf, MSG_DONTWAIT) >= 0)
    ++queries_taken;
  return queries_taken;
}

}  // namespace cvtest
