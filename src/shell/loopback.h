// The loopback test transport: the interface's assets, calls and events over HTTP on
// 127.0.0.1, guarded by a token. Off unless the program is started with --serve-ui.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "shell/shell.h"

namespace corvalith::shell {

class LoopbackServer {
 public:
  explicit LoopbackServer(const Context& context);
  ~LoopbackServer();

  // Binds 127.0.0.1:`port` (0 picks a free port) and serves on a thread of its own.
  // An empty token is replaced by 32 random URL-safe characters.
  Result<int> start(int port, std::string token);
  void stop();

  int port() const;
  const std::string& token() const;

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
