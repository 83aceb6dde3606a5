// The local channel to the desktop Discord client. On this platform the client listens on
// the Unix socket "discord-ipc-N" (N from 0 to 9) in $XDG_RUNTIME_DIR, else $TMPDIR, else
// /tmp; elsewhere it is a named pipe of the same name.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvalith::platform {

// The places to try, in order. Read from the environment at each call.
std::vector<std::filesystem::path> discord_ipc_paths();

// A connected local stream; closed when destroyed. One owner at a time.
class IpcStream {
 public:
  virtual ~IpcStream() = default;
  // All of `bytes`, or a failure once `limit` has passed: a peer that stops reading cannot
  // hold the writer. After a failure part of the bytes may have gone.
  virtual Status write_all(std::string_view bytes, std::chrono::milliseconds limit) = 0;
  // Exactly n bytes; fails when nothing arrives for `idle` or the peer closes first.
  virtual Result<std::string> read_exact(size_t n, std::chrono::milliseconds idle) = 0;
};

// Connects to the first place that accepts. Only a peer running as the same user is taken:
// in a shared folder such as /tmp anyone could otherwise pose as the client.
Result<std::unique_ptr<IpcStream>> connect_discord_ipc();

// This process's id, as the presence names it.
int current_process_id();

}  // namespace corvalith::platform
