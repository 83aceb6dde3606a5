// The loopback test transport: the interface's assets, calls and events over HTTP on
// 127.0.0.1, guarded by a token. Off unless the program is started with --serve-ui.
//
// Only the transport's own address is served (Host 127.0.0.1:PORT or localhost:PORT). The
// token comes in the X-Corvalith-Token header, in the cookie that the entry page's address
// (`/?token=...`) sets (not from another site's page), or, for a GET alone, in the query. A
// call's body is at most `LoopbackLimits::call_bytes`; what the transport holds besides is
// bounded by `LoopbackLimits::transport` (loopback_transport.h).
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "shell/loopback_transport.h"
#include "shell/shell.h"

namespace corvalith::shell {

struct LoopbackLimits {
  // One call's body. The largest a page sends (the accounts file through save_accounts, a
  // batch of usage events) is well under it; answers are not bounded by it.
  uint64_t call_bytes = 8u << 20;
  // Calls whose answer can be large (lib::Answer) take turns: an API relay one, a file's or an
  // address's bytes eight (their answers are up to eight times larger). One caller holds at
  // most so many turns at once, all callers together so many. The others wait their turn,
  // oldest first, their requests not yet answered (their bodies stay within the transport's
  // bodies_bytes); an answer kept for a caller is counted by the mailboxes' bounds, so the
  // answers held are within those bounds and these calls' own.
  size_t large_calls_per_caller = 16;
  size_t large_calls = 64;
  loopback::Limits transport;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(const Context& context);
  ~LoopbackServer();

  // Binds 127.0.0.1:`port` (0 picks a free port) and serves on a thread of its own; calls
  // run on one thread of their own, in turn, as on the window's thread.
  // An empty token is replaced by 32 random URL-safe characters.
  Result<int> start(int port, std::string token, LoopbackLimits limits = {});
  void stop();

  int port() const;
  const std::string& token() const;
  // What the transport holds now (loopback_transport.h); all zero when stopped.
  loopback::Held held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "PORT" or "127.0.0.1:PORT"; any other host is refused.
Result<int> parse_serve_ui_address(const std::string& text);

// 32 characters of A-Z a-z 0-9 - _ from the OS's secure source.
std::string random_token();

// The --serve-ui mode: serves until SIGINT or SIGTERM, prints the ready line on stdout.
// The token is $CORVALITH_UI_TOKEN when set. Answers the exit code.
int run_serve_ui(const Context& context, const std::string& address);

}  // namespace corvalith::shell
