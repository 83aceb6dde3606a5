/*
 * Starts programs with posix_spawn and wraps each one in a LinuxChild, which owns the process id
 * until it is reaped and the read ends of any captured output. spawn builds the arguments,
 * environment, pipes and signal state before the start, then hands the pipe ends over. run_to_end
 * sits on top of it: it drains both pipes against a deadline, then collects the exit code or kills
 * the child. The child's mutex orders signalling against reaping, and a second mutex guards the
 * set of withheld variable names.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/fs.h"
#include "platform/platform.h"

extern char** environ;

namespace corvalith::platform {

namespace {

// Follows the shell's convention: exit(3) gives 3, and a death by SIGKILL (9) gives 128 + 9 = 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Takes the descriptor by reference and leaves -1 in it, so the destructor does not close it a
// second time and a repeated call returns an empty string. A read error ends the text like EOF
// does.
std::string read_to_end(int& fd) {
  std::string out;
  if (fd < 0) return out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  fd = -1;
  return out;
}

class LinuxChild : public Child {
 public:
  LinuxChild(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_(out_fd), err_(err_fd) {}

  ~LinuxChild() override {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    std::lock_guard lock(mutex_);
    if (!reaped_) {
      // Nobody will wait for it any more: reap it in the background so it leaves no zombie.
      pid_t pid = pid_;
      // The thread gets a copy of the id, because this object is gone before the child may end.
      std::thread([pid] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }

  pid_t pid() const override { return pid_; }

  int wait() override {
    {
      std::lock_guard lock(mutex_);
      if (reaped_) return code_;
    }
    // Wait without reaping, so that the id stays ours (a zombie) until the lock is held;
    // kill() can therefore never hit a process that took over a reused id.
    siginfo_t info;
    while (true) {
      std::memset(&info, 0, sizeof info);
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
      if (errno != EINTR) break;
    }
    std::lock_guard lock(mutex_);
    // Another thread may have reaped the child since the wait above; then its stored code is
    // returned. Otherwise the child is already a zombie and this does not block.
    if (!reaped_) reap_locked(0);
    return code_;
  }

  std::optional<int> try_wait() override {
    std::lock_guard lock(mutex_);
    // With WNOHANG a child that still runs makes waitpid return 0, which reap_locked leaves
    // unrecorded, so reaped_ stays false.
    if (!reaped_) reap_locked(WNOHANG);
    if (!reaped_) return std::nullopt;
    return code_;
  }

  // Only sends the signal; wait() or try_wait() must still collect the child. A child that has
  // already ended counts as success.
  Status kill() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return Error{fs::os_error(errno)};
    return {};
  }

  std::optional<int> term_signal() const override {
    std::lock_guard lock(mutex_);
    return signal_;
  }

  std::string read_stdout() override { return read_to_end(out_); }
  std::string read_stderr() override { return read_to_end(err_); }
  // Returns 0 for EOF, for a read error and for a stream that was not captured. The descriptor
  // stays open until read_to_end or the destructor closes it.
  size_t read_some(Stream which, char* buf, size_t n) override {
    const int fd = which == Stream::Out ? out_ : err_;
    if (fd < 0) return 0;
    while (true) {
      const ssize_t got = ::read(fd, buf, n);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }

  // Handed out by reference so that run_to_end can close a stream and mark it -1 in the child
  // itself.
  int& out_fd() { return out_; }
  int& err_fd() { return err_; }

 private:
  // The caller holds mutex_ and has checked that reaped_ is false; waiting again after a reap
  // could collect a different child that got the same id.
  void reap_locked(int flags) {
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, flags);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      reaped_ = true;
      code_ = exit_code_of(st);
      if (WIFSIGNALED(st)) signal_ = WTERMSIG(st);
    } else if (r < 0) {
      reaped_ = true;  // ECHILD: someone else reaped it; there is nothing left to signal
      code_ = -1;
    }
  }

  const pid_t pid_;
  // Read ends of the output pipes; -1 when not captured or already closed.
  int out_, err_;
  mutable std::mutex mutex_;  // guards reaped_, code_ and signal_; orders kill() against the reap
  bool reaped_ = false;
  int code_ = -1;
  std::optional<int> signal_;
};

std::mutex g_withheld_mutex;
std::set<std::string, std::less<>> g_withheld;  // guarded by g_withheld_mutex

// Copies the launcher's environment without the withheld names and without those the request
// mentions, then adds the request's values. A key mapped to nullopt is thus removed, and a
// withheld key that the request sets still reaches the child.
std::vector<std::string> child_environment(const SpawnRequest& r) {
  std::vector<std::string> env;
  std::lock_guard lock(g_withheld_mutex);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string key(entry.substr(0, eq));
    if (r.env.count(key) || g_withheld.count(key)) continue;
    env.emplace_back(entry);
  }
  for (const auto& [key, value] : r.env) {
    if (value) env.push_back(key + "=" + *value);
  }
  return env;
}

// Closes whatever ends it still holds on every return from spawn. On success these are the write
// ends: were they left open in the launcher, its reads would never see EOF.
struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

}  // namespace

void withhold_from_children(std::string key) {
  std::lock_guard lock(g_withheld_mutex);
  g_withheld.insert(std::move(key));
}

std::variant<std::unique_ptr<Child>, SpawnError> spawn(const SpawnRequest& request) {
  std::vector<std::string> argv_s;
  argv_s.push_back(request.program.string());
  argv_s.insert(argv_s.end(), request.args.begin(), request.args.end());
  // The system would cut each text at its NUL and start something else than was asked.
  auto holds_nul = [](std::string_view t) { return t.find('\0') != std::string_view::npos; };
  bool nul = std::any_of(argv_s.begin(), argv_s.end(), holds_nul) ||
             (request.working_dir && holds_nul(request.working_dir->native()));
  for (const auto& [key, value] : request.env) nul = nul || holds_nul(key) || (value && holds_nul(*value));
  if (nul) return SpawnError{EINVAL, "the program, an argument or the environment holds NUL"};
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_s, which must not change until the child is
  // started. The same holds for envp and env_s.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = child_environment(request);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe out, err;
  if (request.capture_output) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return SpawnError{errno, fs::os_error(errno)};
    out.read = p[0], out.write = p[1];
    if (::pipe2(p, O_CLOEXEC) != 0) return SpawnError{errno, fs::os_error(errno)};
    err.read = p[0], err.write = p[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The launcher blocks and ignores some signals for itself; a child starts with the defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A session of its own takes the child out of the launcher's process group, so Ctrl+C in the
  // launcher's terminal does not reach it.
  if (request.detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  if (request.capture_output) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added: the pipe ends must be copied onto the standard
    // streams before the close below removes the originals. The copies do not inherit
    // close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  }
  // Libraries open descriptors without close-on-exec (Asio's sockets among them); a child
  // holding one keeps the launcher's connections open after the launcher closed them.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string wd;
  if (request.working_dir) {
    wd = request.working_dir->string();
    // The folder changes before the program is executed, so a relative program path with a slash
    // is resolved against working_dir.
    posix_spawn_file_actions_addchdir_np(&actions, wd.c_str());
  }

  pid_t pid = 0;
  const bool search = request.program.native().find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, argv_s[0].c_str(), &actions, &attr, argv.data(), envp.data())
                  : ::posix_spawn(&pid, argv_s[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return SpawnError{rc, fs::os_error(rc)};

  auto child = std::make_unique<LinuxChild>(pid, out.read, err.read);
  // The child object owns the read ends now; -1 keeps the Pipe destructors from closing them.
  out.read = err.read = -1;
  return std::unique_ptr<Child>(std::move(child));
}

Result<RunOutput> run_captured(const SpawnRequest& request, std::chrono::milliseconds limit) {
  auto ran = run_to_end(request, limit);
  if (auto* e = std::get_if<SpawnError>(&ran)) return Error{e->message};
  return std::get<RunOutput>(std::move(ran));
}

std::variant<RunOutput, SpawnError> run_to_end(const SpawnRequest& request, std::chrono::milliseconds limit) {
  SpawnRequest r = request;
  r.capture_output = true;
  auto spawned = spawn(r);
  if (auto* e = std::get_if<SpawnError>(&spawned)) return *e;
  // The cast holds because spawn creates no other kind of Child.
  auto& child = static_cast<LinuxChild&>(*std::get<std::unique_ptr<Child>>(spawned));

  RunOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int& out_fd = child.out_fd();
  int& err_fd = child.err_fd();
  // Both pipes are drained together: a child that fills one while we block on the other
  // would otherwise never finish.
  while (out_fd >= 0 || err_fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // Waits at most a second per round, which also keeps the value within int; with 2500 ms left
    // the rounds are about 1000, 1000 and 500 ms.
    int pr = ::poll(fds, n, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up is read too: bytes may still be in the pipe, and only a read of 0 shows that it
      // is empty.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      // Compared by descriptor, not by index: once stdout is closed, stderr moves to slot 0.
      const bool is_out = fds[i].fd == out_fd;
      if (got <= 0) {
        ::close(fds[i].fd);
        (is_out ? out_fd : err_fd) = -1;
      } else {
        (is_out ? result.out : result.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  if (!result.timed_out) {
    // The pipes can close before the child ends (it closed them itself): wait out the rest.
    while (true) {
      if (auto code = child.try_wait()) {
        result.exit_code = *code;
        return result;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  (void)child.kill();
  // Reaps the killed child, normally giving 137; if it ended by itself just before the signal, its
  // own code is kept.
  result.exit_code = child.wait();
  return result;
}

}  // namespace corvalith::platform
