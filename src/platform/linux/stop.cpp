#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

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
