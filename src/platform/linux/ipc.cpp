/*
 * Finds the desktop Discord client's Unix socket and wraps it in a stream that moves whole byte
 * counts within time limits. Connecting walks the candidate paths in order, and a socket becomes a
 * stream only once its peer proves to run as the same user. From then on the stream owns the
 * descriptor. System errors come back as failures with their text and number.
 */
#include "platform/ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvalith::platform {
namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

class UnixStream final : public IpcStream {
 public:
  explicit UnixStream(int fd) : fd_(fd) {}
  ~UnixStream() override { ::close(fd_); }

  Status write_all(std::string_view bytes, std::chrono::milliseconds limit) override {
    // Fixed once for the whole call, so a peer that takes a few bytes now and then does not
    // restart the clock each time the buffer is full.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
      // No SIGPIPE when the client has gone: the error comes back as a value.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error(errno));
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("timed out writing to the Discord client");
      pollfd p{fd_, POLLOUT, 0};
      // The poll's answer is not needed beyond errors: the next send finds out whether there is
      // room, and if not, the time left is checked again.
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return fail(os_error(errno));
    }
    return {};
  }

  // The idle limit starts anew with each piece that arrives: 8 bytes coming one by one under a 5 s
  // limit may take almost 40 s. Asking for 0 bytes returns an empty string without touching the
  // socket.
  Result<std::string> read_exact(size_t n, std::chrono::milliseconds idle) override {
    std::string out(n, '\0');
    size_t have = 0;
    while (have < n) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(idle.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno));
      }
      if (ready == 0) return fail("timed out waiting for the Discord client");
      const ssize_t got = ::recv(fd_, out.data() + have, n - have, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno));
      }
      // Zero bytes from recv is the peer's orderly close; pieces already read are discarded with
      // the failure.
      if (got == 0) return fail("the Discord client closed the connection");
      have += static_cast<size_t>(got);
    }
    return out;
  }

 private:
  int fd_;
};

// On success the caller owns the descriptor; each failure after the socket is made closes it
// first.
Result<int> connect_one(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The closing null byte needs room too, so a path exactly as long as sun_path is refused rather
  // than cut to another name.
  if (p.size() >= sizeof addr.sun_path) return fail("the path is too long for a socket");
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return fail("the socket belongs to another user");
  }
  return fd;
}

}  // namespace

std::vector<std::filesystem::path> discord_ipc_paths() {
  std::filesystem::path dir = "/tmp";
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    // The first variable that is set and not empty decides the folder alone; the later choices are
    // not searched as well.
    if (const char* v = std::getenv(var); v && *v) {
      dir = v;
      break;
    }
  }
  std::vector<std::filesystem::path> out;
  for (int i = 0; i < 10; ++i) out.push_back(dir / fmt::format("discord-ipc-{}", i));
  return out;
}

Result<std::unique_ptr<IpcStream>> connect_discord_ipc() {
  const auto paths = discord_ipc_paths();
  std::string last = fmt::format("no Discord IPC socket in {}", paths.front().parent_path().string());
  for (const auto& path : paths) {
    std::error_code ec;
    // Missing names are skipped without touching `last`, so the final error tells of a socket that
    // was there but failed, or that none was found. A leftover socket nobody serves fails to
    // connect and the next number is tried.
    if (!std::filesystem::exists(path, ec)) continue;
    auto fd = connect_one(path);
    if (fd) return std::unique_ptr<IpcStream>(std::make_unique<UnixStream>(*fd));
    last = fmt::format("{}: {}", path.string(), fd.error());
  }
  return fail(last);
}

int current_process_id() { return static_cast<int>(::getpid()); }

}  // namespace corvalith::platform
