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
#include <system_error>
#include <thread>

#include "core/fs.h"

namespace corvalith::platform {
namespace {

constexpr size_t kMaxLine = 256;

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
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fs::os_error(errno));
    if (n == 0) break;
    line.append(buf, static_cast<size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
  if (line.empty()) return fail("the connection closed without an answer");
  return line.substr(0, kMaxLine);
}

void send_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void serve(int listener, const InstanceRequestHandler& handler) {
  for (;;) {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Out of descriptors or the like: try again a little later rather than spin.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // A caller that connects and says nothing holds the next one up for this long at most.
    auto request = read_line(conn, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (request && same_user(conn)) send_line(conn, handler(*request));
    ::close(conn);
  }
}

}  // namespace

Result<InstanceLock> take_instance_lock(const std::filesystem::path& folder) {
  CV_TRY(fs::create_dirs(folder));
  CV_ASSIGN(const int dir, open_folder(folder));
  // Non-blocking, so that a FIFO planted in its place is not waited on.
  const int fd = ::openat(dir, std::string(kInstanceLockName).c_str(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) return fail("{}: {}", fs::display(folder / std::string(kInstanceLockName)), fs::os_error(open_error));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("{} is not a regular file", fs::display(folder / std::string(kInstanceLockName)));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock::HeldElsewhere;
    return fail("{}: {}", fs::display(folder / std::string(kInstanceLockName)), fs::os_error(err));
  }
  // Held for the life of the process: the descriptor is never closed.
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
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    const int err = errno;
    ::close(dir);
    return fail(fs::os_error(err));
  }
  const sockaddr_un addr = socket_address(dir, folder);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) {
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
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    ::close(fd);
    fd = -1;
    errno = err;
    // The holder makes its socket right after it takes the lock: wait for it, within the limit.
    if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int connect_error = errno;
  ::close(dir);
  if (fd < 0) return fail(fs::os_error(connect_error));
  if (!same_user(fd)) {
    ::close(fd);
    return fail("the program answering there runs as another user");
  }
  send_line(fd, request);
  auto answer = read_line(fd, deadline);
  ::close(fd);
  return answer;
}

}  // namespace corvalith::platform
