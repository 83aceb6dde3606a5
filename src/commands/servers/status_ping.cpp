/*
 * Asks a game server for its status over one TCP connection and turns the reply into a
 * ServerPingResult. ping_server_status drives the steps: a service record may replace host and
 * port, the name is resolved to addresses, and a Connection tries them. Connecting must come
 * first, because it also starts the deadline that later writes and reads share. After the
 * handshake and the request, a length-prefixed body comes back; read_status_body checks its
 * framing and read_status_json maps the JSON through the record tables onto the result. Failures
 * travel back as Result errors whose texts name the step.
 */
#include "commands/servers/status_ping.h"

#include <netdb.h>
#include <sys/socket.h>

#include <fmt/ranges.h>
#include <cctype>
#include <cstring>

#include "commands/servers/timed_io.h"
#include "core/ascii.h"
#include "core/json_text.h"
#include "core/record.h"
#include "core/runtime.h"
#include "platform/name_lookup.h"

namespace corvalith::commands::servers {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// ---- the status record, as read from the server ----

struct PlayersInfo {
  // Optional, so a missing count can be told from a sent 0 here; read_status_json turns both into
  // 0.
  std::optional<int32_t> online;
  std::optional<int32_t> max;
};
// The pointer is never read: its type alone picks the overload. The table is built at the first
// call and shared after that.
const rec::Record<PlayersInfo>& record_of(const PlayersInfo*) {
  static const rec::Record<PlayersInfo> r("PlayersInfo", {
                                                             rec::optional("online", &PlayersInfo::online),
                                                             rec::optional("max", &PlayersInfo::max),
                                                         });
  return r;
}

// The server's version; "VersionInfo" in reader messages, as the game names it.
struct StatusVersion {
  std::optional<std::string> name;
};
const rec::Record<StatusVersion>& record_of(const StatusVersion*) {
  static const rec::Record<StatusVersion> r("VersionInfo", {rec::optional("name", &StatusVersion::name)});
  return r;
}

// Holds what the server sent before any clean-up; read_status_json fills the public result from
// it.
struct MinecraftStatusResponse {
  std::optional<PlayersInfo> players;
  std::optional<StatusVersion> version;
  std::optional<Json> description;  // a chat component
  std::optional<std::string> favicon;
};

// The icon is an extra: one that is not a text (a number, a list) is left out rather than
// failing the whole status, as any other icon the interface cannot draw is.
struct IconText {
  Result<std::optional<std::string>> read(const jr::Node& n) const {
    // Answers a successful read with no value, so the rest of the record is still read; returning
    // an error here would lose the player counts and the message too.
    if (n.kind != jr::Node::Kind::String) return std::optional<std::string>{};
    return std::optional<std::string>(n.text);
  }
  Json write(const std::optional<std::string>& v) const { return v ? Json(*v) : Json(nullptr); }
};
const rec::Record<MinecraftStatusResponse>& record_of(const MinecraftStatusResponse*) {
  static const rec::Record<MinecraftStatusResponse> r(
      "MinecraftStatusResponse",
      {
          rec::optional("players", &MinecraftStatusResponse::players),
          rec::optional("version", &MinecraftStatusResponse::version),
          rec::optional("description", &MinecraftStatusResponse::description),
          rec::field("favicon", &MinecraftStatusResponse::favicon, rec::Mode::Optional, IconText{}),
      });
  return r;
}

constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";

// "data:image/" in any case: a media type is not case-sensitive.
bool image_data_address(std::string_view s) { return ascii::istarts_with(s, "data:image/"); }

// UTF-16 code units of valid UTF-8 text, or the offset of the first bad sequence.
Result<size_t> utf16_units(std::string_view s) {
  // A four-byte UTF-8 sequence lies beyond the 16-bit range and takes two units, any shorter one
  // takes one. So "a" followed by an emoji of four bytes is 5 bytes but 3 units.
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t len = json_text::utf8_sequence(s, i);
    // This must come before the step forward: with a length of 0 the loop would stay at the same
    // byte for good.
    if (len == 0) return fail("no valid UTF-8 sequence at byte {}", i);
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

// ---- the connection ----

std::string describe(const asio::error_code& ec) {
  if (ec == asio::error::timed_out) return "timed out";
  if (ec == asio::error::eof) return "the server closed the connection";
  return ec.message();
}

// One exchange with one server, run on the calling thread. connect has to succeed before
// write_all, read_exact or read_varint is called, since limit() depends on the deadline it sets.
class Connection {
 public:
  Connection(const PingOptions& options) : options_(options), socket_(io_) {}

  // Tries each address in turn; together they have the connect time-out, shared out so that
  // one that hangs leaves time for the others.
  Status connect(const std::vector<SocketAddress>& addresses) {
    const auto deadline = Clock::now() + options_.connect_timeout;
    std::vector<std::string> failures;
    for (size_t i = 0; i < addresses.size(); ++i) {
      const auto& a = addresses[i];
      asio::error_code ec;
      const auto address = asio::ip::make_address(a.ip, ec);
      const tcp::endpoint to(address, a.port);
      const std::string shown =
          address.is_v6() ? fmt::format("[{}]:{}", a.ip, a.port) : fmt::format("{}:{}", a.ip, a.port);
      // An address that does not parse costs no time; it is noted and its share passes to those
      // that follow.
      if (ec) {
        failures.push_back(fmt::format("{}: {}", shown, ec.message()));
        continue;
      }
      // The time left is split evenly over the addresses not yet tried. With 5000 ms and two
      // addresses the first may take 2500 ms; if it is refused at once, the second gets nearly the
      // whole 5000. The divisor is at least 1, as i stays below the size.
      const auto share = (deadline - Clock::now()) / static_cast<int>(addresses.size() - i);
      // A failed attempt leaves the socket open, and it cannot be opened again in that state; the
      // next address may also need the other protocol family. Any error from closing is
      // overwritten by open.
      socket_.close(ec);
      socket_.open(to.protocol(), ec);
      if (!ec)
        ec = run_timed(io_, socket_, share, [&](auto done) {
          // A connect handler receives only an error code, while run_timed expects a byte count as
          // well, so 0 is passed for it.
          socket_.async_connect(to, [done](const asio::error_code& e) mutable { done(e, 0); });
        });
      if (!ec) {
        // The exchange is timed from here, so slow name look-ups or failed addresses do not eat
        // into it.
        exchange_deadline_ = Clock::now() + options_.exchange_timeout;
        return {};
      }
      failures.push_back(fmt::format("{}: {}", shown, describe(ec)));
    }
    return fail("Connection failed: {}", fmt::join(failures, "; "));
  }

  Status write_all(std::string_view bytes) {
    // async_write goes on until the whole buffer is sent, so a single limit covers all of it.
    const auto ec = run_timed(io_, socket_, limit(), [&](auto done) {
      asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), done);
    });
    if (ec) return fail(describe(ec));
    return {};
  }

  // Exactly n bytes; each read may wait the read time-out.
  Result<std::string> read_exact(size_t n) {
    // The full size is allocated up front, so the caller must bound n before asking.
    std::string out(n, '\0');
    size_t have = 0;
    // One read may deliver only part of what is wanted, so each appends after the bytes already
    // there. The limit is worked out anew each time, and a connection closed early ends the loop
    // with an error.
    while (have < n) {
      size_t got = 0;
      const auto ec = run_timed(
          io_, socket_, limit(),
          [&](auto done) { socket_.async_read_some(asio::buffer(out.data() + have, n - have), done); }, &got);
      if (ec) return fail(describe(ec));
      have += got;
    }
    return out;
  }

  // One VarInt, a byte at a time, so nothing after it is taken from the connection.
  Result<int32_t> read_varint() {
    // Collected unsigned, seven bits per byte with the lowest group first, so a shift into the top
    // bit is well defined. A fifth byte that still has its high bit set is refused.
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
      CV_ASSIGN(std::string b, read_exact(1));
      const auto byte = static_cast<uint8_t>(b[0]);
      value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) return static_cast<int32_t>(value);
    }
    return fail("VarInt too large");
  }

 private:
  Clock::duration limit() const {
    // The smaller of the per-step limit and what remains of the exchange: 14 s into a 15 s
    // exchange, a 5 s step gets 1 s. Once the deadline has passed the answer is zero rather than a
    // negative duration.
    const auto left = exchange_deadline_ - Clock::now();
    return std::max(Clock::duration::zero(), std::min<Clock::duration>(options_.io_timeout, left));
  }

  // Held by reference: the options must outlive the connection.
  const PingOptions& options_;
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io_;
  tcp::socket socket_;
  Clock::time_point exchange_deadline_;
};

}  // namespace

const rec::Record<ServerPingResult>& record_of(const ServerPingResult*) {
  static const rec::Record<ServerPingResult> r("ServerPingResult",
                                               {
                                                   rec::required("online", &ServerPingResult::online),
                                                   rec::required("max", &ServerPingResult::max),
                                                   rec::optional("version", &ServerPingResult::version),
                                                   rec::optional("motd", &ServerPingResult::motd),
                                                   rec::optional("favicon", &ServerPingResult::favicon),
                                               });
  return r;
}

Json to_json(const ServerPingResult& r) { return rec::write(r); }

void append_varint(std::string& out, int32_t value) {
  // The shift has to be unsigned: a negative value then reaches zero after five bytes, where a
  // signed shift would keep its sign and never end. For 754 the low seven bits are 0x72, sent as
  // 0xF2 with the continuation bit, and the remaining 5 follows as 0x05. Zero still writes one
  // byte.
  auto v = static_cast<uint32_t>(value);
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (v);
}

// Counterpart of append_varint for bytes already in memory: 0xAC 0x02 gives 44 + (2 << 7) = 300,
// with 2 bytes taken. The count lets the caller find where the next field starts.
Result<std::pair<int32_t, size_t>> decode_varint(std::string_view bytes, size_t pos) {
  uint32_t value = 0;
  for (size_t i = 0; i < 5; ++i) {
    if (pos + i >= bytes.size()) return fail("VarInt: unexpected end of buffer");
    const auto byte = static_cast<uint8_t>(bytes[pos + i]);
    value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return std::pair{static_cast<int32_t>(value), i + 1};
  }
  return fail("VarInt too large");
}

std::string handshake_packet(std::string_view host, uint16_t port) {
  std::string body;
  append_varint(body, 0x00);
  append_varint(body, kProtocolVersion);
  append_varint(body, static_cast<int32_t>(host.size()));
  body.append(host);
  // The port goes out high byte first: 25565 is 0x63DD, sent as 0x63 then 0xDD.
  body.push_back(static_cast<char>(port >> 8));
  body.push_back(static_cast<char>(port & 0xFF));
  append_varint(body, 1);
  std::string packet;
  // The length prefix counts the body alone, so the body is built first. For the host "localhost"
  // that is 1 + 2 + 1 + 9 + 2 + 1 = 16 bytes, and the packet is 17.
  append_varint(packet, static_cast<int32_t>(body.size()));
  return packet + body;
}

std::optional<std::string> flatten_chat_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return std::nullopt;
  std::string out;
  // {"text":"A ","extra":["B",{"text":"C"}]} gives "A BC"; a number among the extras adds nothing.
  // The recursion goes as deep as the value nests, which read_status_json caps when it parses.
  if (auto t = value.find("text"); t != value.end() && t->is_string()) out += t->get<std::string>();
  if (auto e = value.find("extra"); e != value.end() && e->is_array())
    for (const auto& part : *e)
      if (auto text = flatten_chat_text(part)) out += *text;
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> favicon_data_url(std::optional<std::string> favicon) {
  if (!favicon) return std::nullopt;
  const std::string_view text = ascii::trim(*favicon);
  if (text.rfind("data:", 0) == 0) {
    if (!image_data_address(text)) return std::nullopt;
    return std::string(text);
  }
  return fmt::format("{}{}", kPngDataPrefix, text);
}

Result<ServerPingResult> read_status_json(std::string_view json_text) {
  // One level more than the launcher's other readers take.
  auto tree = jr::parse(json_text, jr::ParseOptions{.max_depth = kMaxStatusDepth});
  if (!tree) return fail("Failed to parse JSON: {}", tree.error());
  auto status = rec::read<MinecraftStatusResponse>(**tree);
  if (!status) return fail("Failed to parse JSON: {}", status.error());
  ServerPingResult out;
  if (const auto& p = status->players) {
    out.online = p->online.value_or(0);
    // A missing players object, or a missing count within it, leaves 0.
    out.max = p->max.value_or(0);
  }
  if (status->version) out.version = status->version->name;
  if (const auto& d = status->description) {
    out.motd = flatten_chat_text(*d);
    // A description without plain text, such as {"translate":"x"}, is shown as its compact JSON
    // instead of being lost.
    if (!out.motd) out.motd = to_compact(Value(*d));
  }
  out.favicon = favicon_data_url(std::move(status->favicon));
  return out;
}

Result<ServerPingResult> read_status_body(std::string_view body) {
  auto id = decode_varint(body, 0);
  if (!id) return fail("Failed to read packet id: {}", id.error());
  auto length = decode_varint(body, id->second);
  if (!length) return fail("Failed to read JSON length: {}", length.error());
  // Both VarInts vary in width, so the text starts after the bytes each one took.
  const size_t start = id->second + length->second;
  const int32_t n = length->first;
  // The sign is tested before the cast, since a negative length would turn into a huge unsigned
  // one. With a start of 2 and a length of 5 the body needs at least 7 bytes; extra ones are
  // ignored.
  if (n <= 0 || start + static_cast<size_t>(n) > body.size())
    return fail("Invalid JSON length: {} (packet size: {})", n, body.size());
  const std::string_view text = body.substr(start, static_cast<size_t>(n));
  auto units = utf16_units(text);
  if (!units) return fail("Invalid UTF-8: {}", units.error());
  // The limit applies to units, not bytes: 20000 two-byte characters take 40000 bytes and still
  // pass.
  if (*units > kMaxStatusChars)
    return fail("Status text too long: {} characters (the game reads at most {})", *units, kMaxStatusChars);
  return read_status_json(text);
}

Result<std::vector<SocketAddress>> resolve_system(const std::string& host, uint16_t port,
                                                  std::chrono::milliseconds limit) {
  const platform::LookupResult found = platform::lookup_host(host, port, limit);
  if (!found.ok()) return fail("Failed to resolve address: {}", found.error_text());
  std::vector<SocketAddress> out;
  for (const auto& a : found.addresses) {
    char text[NI_MAXHOST] = {0};
    // NI_NUMERICHOST asks for the address as digits, which Connection::connect can parse, without
    // a reverse name look-up. An entry that cannot be converted is skipped, so the list may come
    // back empty.
    if (::getnameinfo(a.address(), a.length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      out.push_back({text, port});
  }
  return out;
}

Result<ServerPingResult> ping_server_status(const std::string& host, uint16_t port, const PingOptions& options) {
  // Every step from here waits on the network: the pool that runs the ping keeps its strength.
  runtime::WaitScope waiting;
  // Kept apart from host, because the handshake still needs the name the caller gave after a
  // service record has redirected the connection.
  std::string to_host = host;
  uint16_t to_port = port;
  if (auto srv = lookup_srv_record(host, options.srv)) {
    to_host = srv->host;
    to_port = srv->port;
  }
  CV_ASSIGN(auto addresses, options.resolve ? options.resolve(to_host, to_port)
                                            : resolve_system(to_host, to_port, options.connect_timeout));
  if (addresses.empty()) return fail("No addresses found");

  Connection c(options);
  CV_TRY(c.connect(addresses));
  // The handshake names the host as the caller gave it, with the port actually connected to.
  if (auto st = c.write_all(handshake_packet(host, to_port)); !st)
    return fail("Failed to send handshake: {}", st.error());
  // A length of 1, then packet id 0 with no fields. The explicit size is needed because the second
  // byte is a NUL, where a plain C string would end.
  if (auto st = c.write_all(std::string_view("\x01\x00", 2)); !st)
    return fail("Failed to send request: {}", st.error());
  auto length = c.read_varint();
  if (!length) return fail("Failed to read packet length: {}", length.error());
  // Checked before read_exact, which allocates this many bytes at once; the lower bound also keeps
  // the cast from seeing a negative number.
  if (*length < 1 || *length > kMaxPacketLength) return fail("Invalid packet length: {}", *length);
  auto body = c.read_exact(static_cast<size_t>(*length));
  if (!body) return fail("Failed to read packet data: {}", body.error());
  return read_status_body(*body);
}

}  // namespace corvalith::commands::servers
