// Test helpers: a temporary folder and scoped environment variables.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <thread>

namespace corvalith::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/corvalith-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) a variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Variables set for a while: each one's value before the first set() comes back at the end.
class ScopedEnvs {
 public:
  void set(const char* name, const std::string& value) {
    for (const auto& e : set_)
      if (e.first == name) {
        ::setenv(name, value.c_str(), 1);
        return;
      }
    set_.emplace_back(name, std::make_unique<ScopedEnv>(name, value));
  }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<ScopedEnv>>> set_;
};

// Every variable that moves a remote service. The test program points them all at a closed
// port of loopback (tests/offline_defaults.cpp), so that nothing a test forgets leaves the machine.
inline constexpr const char* kServiceVariables[] = {
    "CORVALITH_METADATA_URL",     "CORVALITH_METADATA_FALLBACK_URL", "CORVALITH_RESOURCES_URL",
    "CORVALITH_LIBRARIES_URL",    "CORVALITH_MICROSOFT_LOGIN_URL",   "CORVALITH_XBOX_USER_AUTH_URL",
    "CORVALITH_XSTS_URL",         "CORVALITH_GAME_SERVICES_URL",     "CORVALITH_FABRIC_META_URL",
    "CORVALITH_FABRIC_MAVEN_URL", "CORVALITH_FORGE_MAVEN_URL",       "CORVALITH_NEOFORGE_MAVEN_URL",
    "CORVALITH_MODRINTH_API_URL", "CORVALITH_MODRINTH_CDN_URL",      "CORVALITH_JAVA_RUNTIMES_URL",
    "CORVALITH_API_URL",          "CORVALITH_FILES_URL",             "CORVALITH_SKINS_URL",
    "CORVALITH_ACCOUNT_API_URL",  "CORVALITH_SESSION_SERVER_URL",
};

// A name no resolver can look up, refused before any query leaves the machine: its first
// label is longer than the 63 bytes a DNS name may hold.
inline const std::string kUnresolvableName = std::string(64, 'x') + ".invalid";

// For a test that looks at the compiled remote addresses (it reaches none of them): every
// service variable unset while it lives.
class CompiledEndpoints {
 public:
  CompiledEndpoints() {
    for (const char* name : kServiceVariables) unset_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> unset_;
};

// Runs the test body in another working folder, coming back afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Writes a whole file, making its folders.
inline void write_file(const std::filesystem::path& p, const std::string& body) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls until `done()` holds or the bound passes; answers whether it held. The bound is
// generous on purpose: a loaded two-core machine can be many times slower than a desk.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A port of 127.0.0.1 that nothing listens on right now (for a server started by name).
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Whether something accepts connections on 127.0.0.1:`port`.
inline bool loopback_listens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace corvalith::testing
