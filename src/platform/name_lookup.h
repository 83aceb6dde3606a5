// Name look-ups with a time limit, through the system's resolver (getaddrinfo: /etc/hosts,
// the name servers of resolv.conf and the rest of nsswitch.conf, as every program on the
// machine resolves). getaddrinfo has no limit of its own and cannot be stopped: each look-up
// runs on a thread of its own, and one still running at its limit is left to end there and
// drop its answer. A network that swallows the queries thus costs a caller its limit, not the
// resolver's own retries (seconds to minutes, by resolv.conf).
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvalith::platform {

struct LookupAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

struct LookupResult {
  int code = 0;                          // 0, or getaddrinfo's EAI_* code (EAI_AGAIN when the limit passed first)
  int system_error = 0;                  // errno, when code is EAI_SYSTEM
  bool timed_out = false;                // the limit passed before the resolver answered
  std::vector<LookupAddress> addresses;  // the resolver's order; empty unless code is 0

  bool ok() const { return code == 0; }
  // The resolver's own words: gai_strerror's text, or strerror's for EAI_SYSTEM.
  std::string error_text() const;
};

// A look-up under way, shared by its caller and its thread. Thread-safe.
class PendingLookup {
 public:
  explicit PendingLookup(std::function<void(LookupResult)> done) : done_(std::move(done)) {}
  // After it returns, `done` is never called and what it holds is released; a call of it
  // running at that moment on the look-up's thread is waited for.
  void abandon();
  // The look-up's thread: calls `done` once, unless abandoned.
  void finish(LookupResult result);

 private:
  std::mutex mu_;
  std::function<void(LookupResult)> done_;  // guarded by mu_; empty once called or abandoned
};

// Looks up `host` (any address family unless `family` says one; `port` is the service,
// written into every address) on a thread of its own. `done` runs once on that thread with
// the answer, unless the look-up is abandoned first; it must not block or call abandon. It
// runs at once on the caller's thread when no thread can be started (EAI_SYSTEM).
std::shared_ptr<PendingLookup> start_lookup(std::string host, uint16_t port, int family,
                                            std::function<void(LookupResult)> done);

// Blocks (inside a runtime::WaitScope) for at most `limit`; past it the answer is
// EAI_AGAIN ("Temporary failure in name resolution", what the resolver says when its name
// servers stay silent) with `timed_out` set.
LookupResult lookup_host(std::string_view host, uint16_t port, std::chrono::milliseconds limit, int family = AF_UNSPEC);

}  // namespace corvalith::platform
