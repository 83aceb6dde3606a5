// A Discord IPC client for Rich Presence. Frames are a 32-bit little-endian opcode, a 32-bit
// little-endian length and that many bytes of JSON: the handshake (opcode 0) names the
// application and is answered by a READY dispatch; commands (opcode 1) carry a nonce that
// their answer repeats; opcode 2 closes, opcodes 3 and 4 are ping and pong.
//
// Not thread-safe: one owner (the presence worker) makes every call.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/ipc.h"

namespace corvalith::platform {

// The Rich Presence fields the launcher sends; small_* are left out when absent.
struct DiscordActivity {
  std::string state;
  std::string details;
  int64_t start = 0;  // seconds since the Unix epoch
  std::string large_image;
  std::string large_text;
  std::optional<std::string> small_image;
  std::optional<std::string> small_text;
};

// The largest frame taken from the client; its answers are a few kilobytes.
inline constexpr uint32_t kMaxDiscordFrame = 1 << 20;

class DiscordIpcClient {
 public:
  using Opener = std::function<Result<std::unique_ptr<IpcStream>>()>;

  // No connection yet. `open` finds the client's channel (tests pass their own).
  // `reply_timeout` bounds each wait for an answer and each frame written.
  explicit DiscordIpcClient(std::string application_id, Opener open = connect_discord_ipc,
                            std::chrono::milliseconds reply_timeout = std::chrono::seconds(5));

  // Opens the channel and performs the handshake; fails with the client's close reason.
  Status connect();
  // SET_ACTIVITY for this process, waiting for its answer.
  Status set_activity(const DiscordActivity& activity);
  // SET_ACTIVITY without an activity.
  Status clear_activity();
  // Sends the close frame and drops the channel.
  Status close();
  // close, then connect.
  Status reconnect();

 private:
  Status send_frame(uint32_t op, const std::string& json);
  Status command(const std::string& args_json);

  std::string application_id_;
  Opener open_;
  std::chrono::milliseconds reply_timeout_;
  std::unique_ptr<IpcStream> stream_;
};

}  // namespace corvalith::platform
