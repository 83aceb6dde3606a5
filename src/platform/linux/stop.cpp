#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace corvalith::platform {

namespace {

int g_wake[2] = {-1, -1};  // written by the signal handler, read by the stop thread

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_wake[1], &byte, 1);
  errno = saved;
}

}  // namespace

void catch_stop_signals() {
  if (g_wake[0] >= 0) return;
  if (::pipe2(g_wake, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "cannot watch for stop signals: pipe failed\n");
    return;
  }
  // A handler rather than sigwait: whichever thread takes the signal (the web engine's own
  // threads run with it unblocked), the default action never ends the process mid-write.
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void handle_stop_requests(std::function<void()> stop, std::chrono::milliseconds grace) {
  catch_stop_signals();
  if (g_wake[0] < 0) return;
  std::thread([stop = std::move(stop), grace] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    char byte;
    while (::read(g_wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (stop) stop();
    std::this_thread::sleep_for(grace);
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
}

}  // namespace corvalith::platform

namespace corvalith::platform {

namespace {

struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = '?';
  std::string name;
};

std::optional<ProcEntry> read_stat(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return std::nullopt;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // "pid (name) state ppid ...": the name may hold blanks and parentheses; the last ")" ends it.
  const char* open = std::strchr(buf, '(');
  const char* close = std::strrchr(buf, ')');
  if (!open || !close || close < open) return std::nullopt;
  ProcEntry e;
  e.pid = pid;
  e.name.assign(open + 1, close);
  int ppid = 0;
  if (std::sscanf(close + 1, " %c %d", &e.state, &ppid) != 2) return std::nullopt;
  e.ppid = ppid;
  return e;
}

bool running(pid_t pid) {
  const auto e = read_stat(pid);
  return e && e->state != 'Z' && e->state != 'X';
}

}  // namespace

int end_child_processes(const std::vector<std::string>& names, std::chrono::milliseconds grace) {
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* d = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(d->d_name, &end, 10);
      if (!end || *end || pid <= 0) continue;
      const auto e = read_stat(static_cast<pid_t>(pid));
      if (!e || e->ppid != self || e->state == 'Z') continue;
      for (const auto& name : names)
        if (e->name == name.substr(0, 15)) found.push_back(e->pid);
    }
    ::closedir(proc);
  }
  // A child stays a zombie until it is waited for, so its id cannot go to another process here.
  for (pid_t pid : found) ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (pid_t pid : found) {
    while (running(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running(pid)) ::kill(pid, SIGKILL);
  }
  return static_cast<int>(found.size());
}

}  // namespace corvalith::platform
