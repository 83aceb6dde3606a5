#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fs.h"

namespace corvalith::platform {
namespace {

constexpr size_t kMaxLine = 256;
// Callers read at once; past it a new one closes the oldest. Each has this long to send its line.
constexpr size_t kMaxCallers = 64;
constexpr auto kCallerTime = std::chrono::seconds(2);

// The folder itself is trusted as it stands (the user's data folder may lie behind a link);
// the names in it are never followed.
Result<int> open_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fs::os_error(errno));
  return fd;
}

// The socket's address: its path, or the same place through the open folder where the path
// is longer than an address holds.
sockaddr_un socket_address(int folder_fd, const std::filesystem::path& folder) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (folder / std::string(kInstanceSocketName)).string();
  if (path.size() >= sizeof addr.sun_path) path = fmt::format("/proc/self/fd/{}/{}", folder_fd, kInstanceSocketName);
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
  return addr;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

// One line (without its line break) of at most kMaxLine bytes, waiting at most until `deadline`.
Result<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buf[kMaxLine];
  while (line.size() < kMaxLine) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return fail("no answer in time");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(fs::os_error(errno));
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return fail(fs::os_error(errno));
    if (n == 0) break;
    line.append(buf, static_cast<size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
  if (line.empty()) return fail("the connection closed without an answer");
  return line.substr(0, kMaxLine);
}

// Sends the line on a non-blocking socket, giving up at `deadline`.
void send_line(int fd, std::string_view text, std::chrono::steady_clock::time_point deadline) {
  std::string line(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      rest.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLOUT, 0};
    if (left <= 0 || (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)) return;
  }
}

// Callers are read side by side, so that connections that say nothing hold up nobody else.
void serve(int listener, const InstanceRequestHandler& handler) {
  using Clock = std::chrono::steady_clock;
  struct Caller {
    int fd;
    Clock::time_point deadline;
    std::string line;
  };
  std::deque<Caller> callers;  // oldest first
  auto drop = [&](size_t i) {
    ::close(callers[i].fd);
    callers.erase(callers.begin() + static_cast<std::ptrdiff_t>(i));
  };
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign(1, pollfd{listener, POLLIN, 0});
    int wait_ms = -1;
    const auto now = Clock::now();
    for (const Caller& c : callers) {
      fds.push_back(pollfd{c.fd, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
      if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(std::max<long long>(left, 0));
    }
    if (::poll(fds.data(), fds.size(), wait_ms) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Newest first, so that erasing keeps the indexes of those still to be looked at.
    for (size_t i = callers.size(); i-- > 0;) {
      Caller& c = callers[i];
      if (fds[i + 1].revents != 0) {
        char buf[kMaxLine];
        const ssize_t n = ::recv(c.fd, buf, kMaxLine - c.line.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n > 0) c.line.append(buf, static_cast<size_t>(n));
        const size_t nl = c.line.find('\n');
        // A whole line, the most a line may hold, or what came before the caller's end.
        if (nl != std::string::npos || c.line.size() >= kMaxLine || (n == 0 && !c.line.empty())) {
          if (same_user(c.fd)) send_line(c.fd, handler(c.line.substr(0, nl)), Clock::now() + kCallerTime);
          drop(i);
          continue;
        }
        if (n <= 0) {
          drop(i);
          continue;
        }
      }
      if (Clock::now() >= c.deadline) drop(i);
    }
    if (fds[0].revents == 0) continue;
    for (;;) {
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn >= 0) {
        callers.push_back(Caller{conn, Clock::now() + kCallerTime, {}});
        if (callers.size() > kMaxCallers) drop(0);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Out of descriptors or the like: the oldest caller makes room, else a pause rather than a spin.
      if (!callers.empty())
        drop(0);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      break;
    }
  }
}

// Takes an exclusive lock on `fd` without waiting: true when taken, false when held elsewhere.
Result<bool> lock_now(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return fail(fs::os_error(errno));
  }
  return true;
}

}  // namespace

Result<InstanceLock> take_instance_lock(const std::filesystem::path& folder) {
  CV_TRY(fs::create_dirs(folder));
  // The lock is on the folder itself: removing a name in it (the lock file) releases nothing.
  CV_ASSIGN(const int dir, open_folder(folder));
  auto on_folder = lock_now(dir);
  if (!on_folder || !*on_folder) ::close(dir);
  if (!on_folder) return fail("{}: {}", fs::display(folder), on_folder.error());
  if (!*on_folder) return InstanceLock::HeldElsewhere;
  // The lock file as well, which is what earlier builds lock. Non-blocking, so that a FIFO
  // planted in its place is not waited on.
  const std::filesystem::path lock_path = folder / std::string(kInstanceLockName);
  const int fd = ::openat(dir, std::string(kInstanceLockName).c_str(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int open_error = errno;
  auto refuse = [&](std::string why) -> Result<InstanceLock> {
    if (fd >= 0) ::close(fd);
    ::close(dir);
    return fail("{}", why);
  };
  if (fd < 0) return refuse(fmt::format("{}: {}", fs::display(lock_path), fs::os_error(open_error)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return refuse(fmt::format("{} is not a regular file", fs::display(lock_path)));
  auto on_file = lock_now(fd);
  if (!on_file) return refuse(fmt::format("{}: {}", fs::display(lock_path), on_file.error()));
  if (!*on_file) {
    ::close(fd);
    ::close(dir);
    return InstanceLock::HeldElsewhere;
  }
  // Held for the life of the process: the descriptors are never closed.
  return InstanceLock::Taken;
}

Status serve_instance_requests(const std::filesystem::path& folder, InstanceRequestHandler handler) {
  // The folder stays open for the life of the process: the address may name it.
  CV_ASSIGN(const int dir, open_folder(folder));
  if (::unlinkat(dir, std::string(kInstanceSocketName).c_str(), 0) != 0 && errno != ENOENT) {
    const int err = errno;
    ::close(dir);
    return fail(fs::os_error(err));
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    const int err = errno;
    ::close(dir);
    return fail(fs::os_error(err));
  }
  const sockaddr_un addr = socket_address(dir, folder);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, static_cast<int>(kMaxCallers)) != 0) {
    const int err = errno;
    ::close(listener);
    ::close(dir);
    return fail(fs::os_error(err));
  }
  try {
    std::thread([listener, handler = std::move(handler)] { serve(listener, handler); }).detach();
  } catch (const std::system_error& e) {
    ::close(listener);
    ::close(dir);
    return fail("failed to spawn thread: {}", e.what());
  }
  return {};
}

Result<std::string> ask_instance(const std::filesystem::path& folder, std::string_view request,
                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  CV_ASSIGN(const int dir, open_folder(folder));
  const sockaddr_un addr = socket_address(dir, folder);
  int fd = -1;
  for (;;) {
    // Non-blocking: a holder whose queue of callers is full would hold a blocking connect
    // past the limit.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    ::close(fd);
    fd = -1;
    errno = err;
    // The holder makes its socket right after it takes the lock, and takes a full queue's
    // callers in turn: try again within the limit.
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int connect_error = errno;
  ::close(dir);
  if (fd < 0) return fail(fs::os_error(connect_error));
  if (!same_user(fd)) {
    ::close(fd);
    return fail("the program answering there runs as another user");
  }
  send_line(fd, request, deadline);
  auto answer = read_line(fd, deadline);
  ::close(fd);
  return answer;
}

}  // namespace corvalith::platform
