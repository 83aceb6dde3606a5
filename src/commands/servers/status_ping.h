// The game's server list ping: a handshake, one status request and one status response
// over TCP, read the way the game's own server list reads it, after the server name's
// service record (srv_lookup.h) has had its say. Nothing is logged or kept between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/servers/srv_lookup.h"
#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::servers {

// Binds ping_minecraft_server.
void bind(lib::Registry& r);

// The answer of ping_minecraft_server; written with every key, none as null.
struct ServerPingResult {
  int32_t online = 0;
  int32_t max = 0;
  std::optional<std::string> version;
  std::optional<std::string> motd;
  std::optional<std::string> favicon;  // an image data address
};
const rec::Record<ServerPingResult>& record_of(const ServerPingResult*);
Json to_json(const ServerPingResult& r);

// ---- protocol pieces ----

inline constexpr int32_t kProtocolVersion = 754;
inline constexpr int32_t kMaxPacketLength = 1'000'000;
// The longest status text the game accepts, in UTF-16 code units.
inline constexpr size_t kMaxStatusChars = 32767;
// Arrays and objects of the status text nest at most this deep (the root is the first level).
inline constexpr size_t kMaxStatusDepth = 128;

void append_varint(std::string& out, int32_t value);
// (value, bytes taken) or "VarInt too large" / "VarInt: unexpected end of buffer".
Result<std::pair<int32_t, size_t>> decode_varint(std::string_view bytes, size_t pos);

// The whole handshake packet (length included): protocol 754, `host` as given, `port`,
// next state status.
std::string handshake_packet(std::string_view host, uint16_t port);

// Reads a status response body (packet id, JSON length, JSON text) into the answer.
Result<ServerPingResult> read_status_body(std::string_view body);
// The status record's JSON text into the answer. Strict but for the icon: a `favicon` that is
// not a text is left out; any other value of the wrong type fails the read.
Result<ServerPingResult> read_status_json(std::string_view json_text);

// A chat component as plain text: a string is itself; an object is its `text` followed by
// its `extra` elements, or nothing when that comes out empty; anything else is nothing.
std::optional<std::string> flatten_chat_text(const Json& value);

// The icon as a data address, trimmed: a text starting with "data:" stands as it is (line
// breaks in its Base64, a JPEG, anything a browser draws), bare Base64 gets the PNG prefix. A
// data address that is not an image is left out; the icon never fails the ping.
std::optional<std::string> favicon_data_url(std::optional<std::string> favicon);

// ---- the ping ----

struct SocketAddress {
  std::string ip;
  uint16_t port = 0;
};
using NameResolver = std::function<Result<std::vector<SocketAddress>>(const std::string& host, uint16_t port)>;
// The system's name resolution of host and port, waiting at most `limit`: every address, in
// the system's order.
Result<std::vector<SocketAddress>> resolve_system(const std::string& host, uint16_t port,
                                                  std::chrono::milliseconds limit);

struct PingOptions {
  SrvLookupOptions srv = default_srv_lookup_options();
  // Replaces the look-up (tests); empty: resolve_system within connect_timeout.
  NameResolver resolve;
  // The name look-up's limit; then shared by all the addresses the name resolves to.
  std::chrono::milliseconds connect_timeout{5000};
  // Each read or write of the exchange.
  std::chrono::milliseconds io_timeout{5000};
  // The whole exchange after connecting, so a server that trickles its answer byte by byte
  // cannot hold the ping for long.
  std::chrono::milliseconds exchange_timeout{15000};
};

// Blocks for the whole ping, inside a runtime::WaitScope. The error texts name the failing
// step and its cause.
Result<ServerPingResult> ping_server_status(const std::string& host, uint16_t port,
                                            const PingOptions& options = PingOptions());

}  // namespace corvalith::commands::servers
