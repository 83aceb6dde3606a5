#include "commands/servers/status_ping.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/ip/address.hpp>

#include <future>

#include "commands/network/loopback_sockets.h"
#include "lib/command.h"
#include "servers_env.h"
#include "support/dispatch.h"

namespace corvalith::commands::servers {
namespace {

using namespace std::chrono_literals;
using test::servers::RawTcpServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg"
    "==";

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string varint(int32_t v) {
  std::string s;
  append_varint(s, v);
  return s;
}

// A status response body: packet id 0, the JSON length, the text.
std::string body_of(const std::string& json) {
  return varint(0) + varint(static_cast<int32_t>(json.size())) + json;
}
std::string packet_of(const std::string& body) {
  return varint(static_cast<int32_t>(body.size())) + body;
}

TEST(StatusPing, VarIntsBothWays) {
  const std::pair<int32_t, std::string> cases[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {754, bytes({0xF2, 0x05})},
      {2097151, bytes({0xFF, 0xFF, 0x7F})},
      {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {INT32_MIN, bytes({0x80, 0x80, 0x80, 0x80, 0x08})},
  };
  for (const auto& [value, encoded] : cases) {
    EXPECT_EQ(varint(value), encoded) << value;
    auto d = decode_varint("x" + encoded + "y", 1);
    ASSERT_TRUE(d.ok()) << value;
    EXPECT_EQ(*d, (std::pair<int32_t, size_t>{value, encoded.size()}));
  }
  // The fifth byte gives bits 28 to 31 only; its higher bits are dropped.
  EXPECT_EQ(decode_varint(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), 0)->first, -1);
  EXPECT_EQ(decode_varint(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x80}), 0).error(), "VarInt too large");
  EXPECT_EQ(decode_varint(bytes({0xFF, 0xFF}), 0).error(), "VarInt: unexpected end of buffer");
  EXPECT_EQ(decode_varint("", 0).error(), "VarInt: unexpected end of buffer");
}

TEST(StatusPing, HandshakeAndRequestBytes) {
  EXPECT_EQ(handshake_packet("play.example.test", 25565),
            bytes({24, 0x00, 0xF2, 0x05, 17}) + "play.example.test" + bytes({0x63, 0xDD, 0x01}));
}

TEST(StatusPing, StatusRecordIntoTheAnswer) {
  struct Case {
    std::string json;
    std::string answer;  // the answer's JSON text, or the error text
  } cases[] = {
      {"{}", R"({"online":0,"max":0,"version":null,"motd":null,"favicon":null})"},
      {R"({"players":{"online":5},"version":{"name":"1.21.1"}})",
       R"({"online":5,"max":0,"version":"1.21.1","motd":null,"favicon":null})"},
      {R"({"players":null,"version":{},"description":null,"favicon":null,"modinfo":{"x":[1]}})",
       R"({"online":0,"max":0,"version":null,"motd":null,"favicon":null})"},
      // The reader also takes a record as the array of its values.
      {R"([[3,20],["Paper 1.21"],"hi",null])",
       R"({"online":3,"max":20,"version":"Paper 1.21","motd":"hi","favicon":null})"},
      {R"({"description":"§aGreen §rplain"})",
       R"({"online":0,"max":0,"version":null,"motd":"§aGreen §rplain","favicon":null})"},
      {R"({"description":""})", R"({"online":0,"max":0,"version":null,"motd":"","favicon":null})"},
      {R"({"description":{"text":"A ","extra":[{"text":"B","color":"gold","extra":["c"]},"D",5]}})",
       R"({"online":0,"max":0,"version":null,"motd":"A BcD","favicon":null})"},
      // Nothing to flatten: the component itself, keys in byte order.
      {R"({"description":{"text":"","bold":true}})",
       R"({"online":0,"max":0,"version":null,"motd":"{\"bold\":true,\"text\":\"\"}","favicon":null})"},
      {R"({"description":5})", R"({"online":0,"max":0,"version":null,"motd":"5","favicon":null})"},
      {R"({"description":[1,"a"]})",
       R"({"online":0,"max":0,"version":null,"motd":"[1,\"a\"]","favicon":null})"},
      {std::string(R"({"favicon":"  )") + kPng + "\\n\"}",
       std::string(
           R"({"online":0,"max":0,"version":null,"motd":null,"favicon":"data:image/png;base64,)") +
           kPng + "\"}"},
      {std::string(R"({"favicon":"data:image/png;base64,)") + kPng + "\"}",
       std::string(
           R"({"online":0,"max":0,"version":null,"motd":null,"favicon":"data:image/png;base64,)") +
           kPng + "\"}"},
      {R"({"favicon":" "})",
       R"({"online":0,"max":0,"version":null,"motd":null,"favicon":"data:image/png;base64,"})"},
      // Any image data address stands as it is, line breaks in its Base64 included; one that
      // is not an image is left out. The icon never fails the ping.
      {R"({"players":{"online":2},"favicon":" data:image/gif;base64,R0lGODlhAQABAAAAACw=\n"})",
       R"({"online":2,"max":0,"version":null,"motd":null,"favicon":"data:image/gif;base64,R0lGODlhAQABAAAAACw="})"},
      {R"({"favicon":"data:image/png;base64,iVBORw0KGgo\nAAAANSUhEUg=="})",
       R"({"online":0,"max":0,"version":null,"motd":null,"favicon":"data:image/png;base64,iVBORw0KGgo\nAAAANSUhEUg=="})"},
      {R"({"favicon":"DATA:text/plain,x"})",
       R"({"online":0,"max":0,"version":null,"motd":null,"favicon":"data:image/png;base64,DATA:text/plain,x"})"},
      {R"({"description":"up","favicon":"data:text/html,<script>alert(1)</script>"})",
       R"({"online":0,"max":0,"version":null,"motd":"up","favicon":null})"},
      {R"({"favicon":"abcde"})",
       R"({"online":0,"max":0,"version":null,"motd":null,"favicon":"data:image/png;base64,abcde"})"},
      // An icon that is not a text is left out, in either form of the record; the other
      // fields stay strict, and a repeated icon is still refused.
      {R"({"players":{"online":4,"max":9},"description":"up","favicon":7})",
       R"({"online":4,"max":9,"version":null,"motd":"up","favicon":null})"},
      {R"({"favicon":true})", R"({"online":0,"max":0,"version":null,"motd":null,"favicon":null})"},
      {R"({"favicon":{"data":"iVBOR"}})", R"({"online":0,"max":0,"version":null,"motd":null,"favicon":null})"},
      {R"({"favicon":["iVBOR"]})", R"({"online":0,"max":0,"version":null,"motd":null,"favicon":null})"},
      {R"([[1,2],null,"hi",-3.5])", R"({"online":1,"max":2,"version":null,"motd":"hi","favicon":null})"},
      {R"({"favicon":7,"favicon":"abc"})", "Failed to parse JSON: duplicate field `favicon` at line 1 column 22"},
      {R"({"favicon":7,"players":{"online":"4"}})",
       "Failed to parse JSON: invalid type: string \"4\", expected i32 at line 1 column 36"},
      {R"({"players":{"online":1.5}})",
       "Failed to parse JSON: invalid type: floating point `1.5`, expected i32 at line 1 column "
       "24"},
      {R"({"players":{"max":2147483648}})",
       "Failed to parse JSON: invalid value: integer `2147483648`, expected i32 at line 1 column "
       "28"},
      {R"({"players":5})",
       "Failed to parse JSON: invalid type: integer `5`, expected struct PlayersInfo at line 1 "
       "column 12"},
      {R"({"version":"1.21"})",
       "Failed to parse JSON: invalid type: string \"1.21\", expected struct VersionInfo at line 1 "
       "column 17"},
      {R"({"players":{},"players":{}})",
       "Failed to parse JSON: duplicate field `players` at line 1 column 23"},
      {"{} {}", "Failed to parse JSON: trailing characters at line 1 column 4"},
      {"7",
       "Failed to parse JSON: invalid type: integer `7`, expected struct MinecraftStatusResponse "
       "at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_status_json(c.json);
    EXPECT_EQ(r.ok() ? to_compact(to_json(*r)) : r.error(), c.answer) << c.json;
  }
  // A chat component nested past the reader's limit is refused, not recursed into.
  std::string deep = R"({"description":)";
  for (int i = 0; i < 200; ++i) deep += R"({"extra":[)";
  deep += "1";
  for (int i = 0; i < 200; ++i) deep += "]}";
  deep += "}";
  auto r = read_status_json(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Failed to parse JSON: recursion limit exceeded"), std::string::npos)
      << r.error();
  // The status text may nest 128 levels, the record itself the first; the 129th is refused.
  const auto nested = [](int arrays) {
    return R"({"description":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  auto at_limit = read_status_json(nested(127));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->motd, std::string(127, '[') + std::string(127, ']'));
  EXPECT_EQ(read_status_json(nested(128)).error(),
            "Failed to parse JSON: recursion limit exceeded at line 1 column 143");
}

TEST(StatusPing, ResponseBodyFraming) {
  const std::string json = R"({"players":{"online":1,"max":2}})";
  const std::string ok = R"({"online":1,"max":2,"version":null,"motd":null,"favicon":null})";
  // A text of exactly the game's limit passes; one more character does not. "é" is one
  // UTF-16 unit in two bytes, "😀" two units in four.
  const std::string at_limit =
      R"({"description":")" + std::string(kMaxStatusChars - 18, 'a') + "\"}";
  struct Case {
    const char* what;
    std::string body;
    std::string answer;
  } cases[] = {
      {"plain", body_of(json), ok},
      {"other packet id, bytes after the text",
       varint(0x05) + varint(static_cast<int32_t>(json.size())) + json + "trailing", ok},
      {"empty", "", "Failed to read packet id: VarInt: unexpected end of buffer"},
      {"ends inside the JSON length", bytes({0x00, 0xFF}),
       "Failed to read JSON length: VarInt: unexpected end of buffer"},
      {"JSON length too large a VarInt", bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       "Failed to read JSON length: VarInt too large"},
      {"zero JSON length", varint(0) + varint(0) + "{}", "Invalid JSON length: 0 (packet size: 4)"},
      {"negative JSON length", varint(0) + varint(-5) + "{}",
       "Invalid JSON length: -5 (packet size: 8)"},
      {"JSON past the body", varint(0) + varint(40) + json,
       "Invalid JSON length: 40 (packet size: 34)"},
      {"not UTF-8", body_of("{\"description\":\"\xC3\x28\"}"),
       "Invalid UTF-8: no valid UTF-8 sequence at byte 16"},
      {"at the limit", body_of(at_limit), ""},
      {"one past the limit",
       body_of(R"({"description":")" + std::string(kMaxStatusChars - 17, 'a') + "\"}"),
       "Status text too long: 32768 characters (the game reads at most 32767)"},
      {"four-byte characters count twice",
       body_of(R"({"description":")" + std::string(kMaxStatusChars - 19, 'a') +
               "\xF0\x9F\x98\x80\"}"),
       "Status text too long: 32768 characters (the game reads at most 32767)"},
  };
  for (const auto& c : cases) {
    auto r = read_status_body(c.body);
    if (c.answer.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.ok() ? to_compact(to_json(*r)) : r.error(), c.answer) << c.what;
    }
  }
}

// Reads the client's handshake and request (or whatever it sends within a moment).
void read_request(int fd) {
  std::string got;
  const auto until = Clock::now() + 2s;
  while (Clock::now() < until &&
         (got.size() < 2 || got.substr(got.size() - 2) != std::string("\x01\x00", 2))) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    got.append(buf, static_cast<size_t>(n));
  }
}

// The default time limits, with the service-record look-up asking only `srv_resolvers`
// and the system's name resolution taking address literals only: no test may send a name
// to the machine's name servers.
PingOptions loopback_options(std::vector<std::string> srv_resolvers = {}) {
  PingOptions o;
  o.srv.resolv_conf = "/nonexistent/resolv.conf";
  o.srv.public_resolvers = std::move(srv_resolvers);
  o.resolve = [](const std::string& host, uint16_t port) -> Result<std::vector<SocketAddress>> {
    asio::error_code ec;
    (void)asio::ip::make_address(host, ec);
    if (ec) return fail("not an address literal: {}", host);
    return resolve_system(host, port, 5s);
  };
  return o;
}

// node answers every server on one thread; on a loaded machine its answer can take longer
// than a player's server is given, and the read limit is not what these tests look at.
PingOptions node_options(std::vector<std::string> srv_resolvers = {}) {
  PingOptions o = loopback_options(std::move(srv_resolvers));
  o.connect_timeout = 60s;
  o.io_timeout = 60s;
  o.exchange_timeout = 120s;
  o.srv.timeout = 30s;
  return o;
}

// Short limits, for the servers that are meant to run into them.
PingOptions quick_options() {
  PingOptions o = loopback_options();
  o.srv.timeout = 500ms;
  o.connect_timeout = 3s;
  o.io_timeout = 1s;
  o.exchange_timeout = 2500ms;
  return o;
}

// Servers that answer wrongly or not at all: each ping ends with a text that names the
// step and the cause, well within the time limits.
TEST(StatusPing, HostileServersAreRefusedWithoutHanging) {
  using Serve = RawTcpServer::Serve;
  auto answer_then_wait = [](std::string reply) -> Serve {
    return [reply](int fd, const std::atomic<bool>& stopping) {
      read_request(fd);
      RawTcpServer::send_all(fd, reply);
      RawTcpServer::wait_close(fd, stopping);
    };
  };
  auto answer_then_close = [](std::string reply) -> Serve {
    return [reply](int fd, const std::atomic<bool>&) {
      read_request(fd);
      RawTcpServer::send_all(fd, reply);
    };
  };
  const std::string long_text = R"({"description":")" + std::string(40000, 'x') + "\"}";
  struct Case {
    const char* what;
    Serve serve;
    std::string error;
  } cases[] = {
      {"stalls", answer_then_wait(""), "Failed to read packet length: timed out"},
      {"length over the limit", answer_then_wait(varint(kMaxPacketLength + 1)),
       "Invalid packet length: 1000001"},
      {"length of the protocol's largest packet", answer_then_wait(varint(2097151)),
       "Invalid packet length: 2097151"},
      {"negative length", answer_then_wait(varint(-1)), "Invalid packet length: -1"},
      {"zero length", answer_then_wait(varint(0)), "Invalid packet length: 0"},
      {"endless length", answer_then_wait(std::string(64, '\xFF')),
       "Failed to read packet length: VarInt too large"},
      {"closes before answering", answer_then_close(""),
       "Failed to read packet length: the server closed the connection"},
      {"closes inside the body", answer_then_close(varint(100) + std::string(10, 'x')),
       "Failed to read packet data: the server closed the connection"},
      {"stalls inside the body", answer_then_wait(varint(100) + std::string(10, 'x')),
       "Failed to read packet data: timed out"},
      {"trickles",
       [](int fd, const std::atomic<bool>& stopping) {
         read_request(fd);
         RawTcpServer::send_all(fd, varint(1000));
         while (!stopping && RawTcpServer::send_all(fd, "x")) std::this_thread::sleep_for(100ms);
       },
       "Failed to read packet data: timed out"},
      {"status text too long", answer_then_wait(packet_of(body_of(long_text))),
       "Status text too long: 40018 characters (the game reads at most 32767)"},
  };
  for (auto& c : cases) {
    RawTcpServer server(c.serve);
    const auto start = Clock::now();
    auto r = ping_server_status("127.0.0.1", server.port(), quick_options());
    // Without the exchange limit the trickle alone would take 100 s; the rest wait forever.
    EXPECT_LT(Clock::now() - start, 30s) << c.what;
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(StatusPing, EveryAddressIsTriedWithinTheConnectLimit) {
  cvtest::DroppingListener hangs;
  const uint16_t refused = cvtest::closed_port();
  RawTcpServer good([](int fd, const std::atomic<bool>& stopping) {
    read_request(fd);
    RawTcpServer::send_all(fd, packet_of(body_of(R"({"players":{"online":2,"max":9}})")));
    RawTcpServer::wait_close(fd, stopping);
  });
  auto options = quick_options();
  std::vector<SocketAddress> addresses;
  options.resolve = [&](const std::string& host,
                        uint16_t port) -> Result<std::vector<SocketAddress>> {
    EXPECT_EQ(host, "mc.example.test");
    EXPECT_EQ(port, 25565);
    return addresses;
  };

  // An IPv6 address nobody listens on, one whose connection hangs, then the server.
  addresses = {{"::1", refused}, {"127.0.0.1", hangs.port()}, {"127.0.0.1", good.port()}};
  const auto start = Clock::now();
  auto r = ping_server_status("mc.example.test", 25565, options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->online, 2);
  // The hanging connect would otherwise wait on the system's SYN retries, two minutes.
  EXPECT_LT(Clock::now() - start, options.connect_timeout + 20s);

  // All of them failing: each one named with its cause.
  addresses = {{"::1", refused}, {"127.0.0.1", hangs.port()}};
  r = ping_server_status("mc.example.test", 25565, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            fmt::format("Connection failed: [::1]:{}: Connection refused; 127.0.0.1:{}: timed out",
                        refused, hangs.port()));

  addresses = {};
  EXPECT_EQ(ping_server_status("mc.example.test", 25565, options).error(), "No addresses found");
}

// A service record whose target holds a byte no host name holds is no record: the ping goes
// to the name and port it was given. A record with a proper target is followed.
TEST(StatusPing, ARecordNamingNoHostFallsBackToTheGivenName) {
  using namespace test::servers;
  RawTcpServer server([](int fd, const std::atomic<bool>& stopping) {
    read_request(fd);
    RawTcpServer::send_all(fd, packet_of(body_of(R"({"players":{"online":3,"max":8}})")));
    RawTcpServer::wait_close(fd, stopping);
  });
  const uint16_t closed = cvtest::closed_port();
  auto answering = [](std::string target, uint16_t port) {
    return [target, port](const Bytes& q) {
      return std::vector<Bytes>{reply_to(q, kAnswerFlags, 1, answer_record(33, srv_data(port, dns_name(target))))};
    };
  };
  for (const std::string target : {"mc server.example.test", "mc!.example.test", "mc_1.example.test"}) {
    UdpResponder dns(answering(target, closed));
    auto r = ping_server_status("127.0.0.1", server.port(), loopback_options({dns.address()}));
    EXPECT_EQ(dns.queries(), 1) << target;
    ASSERT_TRUE(r.ok()) << target << ": " << r.error();
    EXPECT_EQ(r->online, 3) << target;
  }
  UdpResponder dns(answering("127.0.0.1", server.port()));
  auto r = ping_server_status("127.0.0.1", closed, loopback_options({dns.address()}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->max, 8);
}

// minecraft-protocol's own servers: what they send is read in full, through the service
// record too, and the handshake they see carries the caller's host and the port connected to.
TEST(StatusPing, AgainstMinecraftProtocolServers) {
  nlohmann::json servers = nlohmann::json::array();
  const std::string png_url = std::string("data:image/png;base64,") + kPng;
  servers.push_back({{"name", "plain"},
                     {"host", "127.0.0.1"},
                     {"motd", "A §aCorvalith§r test"},
                     {"online", 7},
                     {"maxPlayers", 42},
                     {"favicon", png_url}});
  servers.push_back(
      {{"name", "chat"},
       {"host", "127.0.0.1"},
       {"maxPlayers", 5},
       {"description",
        {{"text", "Hello "}, {"extra", {{{"text", "world"}, {"color", "gold"}}, "!"}}}}});
  // Icons as older servers and other software send them: Base64 broken into lines, a JPEG.
  std::string wrapped = kPng;
  for (size_t at = 76; at < wrapped.size(); at += 77) wrapped.insert(at, "\n");
  const std::string jpeg = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgH";
  servers.push_back({{"name", "lines"},
                     {"host", "127.0.0.1"},
                     {"motd", "wrapped icon"},
                     {"online", 3},
                     {"maxPlayers", 30},
                     {"favicon", "data:image/png;base64," + wrapped + "\n"}});
  servers.push_back({{"name", "jpeg"}, {"host", "127.0.0.1"}, {"maxPlayers", 8}, {"favicon", jpeg}});
  servers.push_back({{"name", "v6"}, {"host", "::1"}, {"motd", "over IPv6"}});
  // A server whose icon is a number: the status is answered without it.
  servers.push_back({{"name", "numbered"}, {"host", "127.0.0.1"}, {"motd", "icon 7"}, {"online", 2}, {"favicon", 7}});
  test::servers::StatusServers node(servers.dump());
  const uint16_t plain = node.port("plain"), chat = node.port("chat"), lines = node.port("lines"),
                 jpeg_port = node.port("jpeg"), v6 = node.port("v6"), numbered = node.port("numbered");
  ASSERT_NE(plain, 0) << "minecraft-protocol's server did not start";
  ASSERT_TRUE(chat && lines && jpeg_port && v6 && numbered);

  auto r = ping_server_status("127.0.0.1", plain, node_options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_compact(to_json(*r)),
            R"({"online":7,"max":42,"version":"1.21.1","motd":"A §aCorvalith§r test","favicon":")" +
                png_url + "\"}");
  r = ping_server_status("127.0.0.1", chat, node_options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->motd, "Hello world!");
  EXPECT_EQ(r->max, 5);
  r = ping_server_status("127.0.0.1", lines, node_options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_compact(to_json(*r)),
            R"({"online":3,"max":30,"version":"1.21.1","motd":"wrapped icon","favicon":")" +
                to_compact(Json("data:image/png;base64," + wrapped)).substr(1) + "}");
  r = ping_server_status("127.0.0.1", jpeg_port, node_options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->max, 8);
  EXPECT_EQ(r->favicon, jpeg);
  r = ping_server_status("::1", v6, node_options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->motd, "over IPv6");
  r = ping_server_status("127.0.0.1", numbered, node_options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_compact(to_json(*r)), R"({"online":2,"max":20,"version":"1.21.1","motd":"icon 7","favicon":null})");

  // Through a service record served by dnsmasq: connected to the record's target and port,
  // the handshake naming the host as given.
  test::servers::Dnsmasq dns(
      {fmt::format("_minecraft._tcp.play.example.test,127.0.0.1,{},0,5", plain)});
  ASSERT_TRUE(dns.running());
  r = ping_server_status("play.example.test", 25565, node_options({dns.address()}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->online, 7);

  std::vector<nlohmann::json> seen;
  for (const auto& line : node.handshakes()) seen.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0],
            nlohmann::json(
                {{"server", "plain"}, {"host", "127.0.0.1"}, {"port", plain}, {"protocol", 754}}));
  EXPECT_EQ(seen[4],
            nlohmann::json({{"server", "v6"}, {"host", "::1"}, {"port", v6}, {"protocol", 754}}));
  EXPECT_EQ(seen[6], nlohmann::json({{"server", "plain"},
                                     {"host", "play.example.test"},
                                     {"port", plain},
                                     {"protocol", 754}}));

  // The command, through the dispatcher, with every resolver on loopback.
  test::servers::ServersEnv env;
  lib::Registry registry;
  bind(registry);
  auto a = test::call(registry, "ping_minecraft_server",
                      fmt::format(R"({{"host":"127.0.0.1","port":{}}})", chat));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json,
            R"({"online":0,"max":5,"version":"1.21.1","motd":"Hello world!","favicon":null})");
  a = test::call(registry, "ping_minecraft_server",
                 fmt::format(R"({{"host":"127.0.0.1","port":{}}})", jpeg_port));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"online":0,"max":8,"version":"1.21.1","motd":"A Minecraft server","favicon":")" + jpeg + "\"}");
  const uint16_t closed = cvtest::closed_port();
  a = test::call(registry, "ping_minecraft_server",
                 fmt::format(R"({{"host":"127.0.0.1","port":{}}})", closed));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json,
            fmt::format(R"("Connection failed: 127.0.0.1:{}: Connection refused")", closed));
  a = test::call(registry, "ping_minecraft_server", R"({"host":"127.0.0.1","port":65536})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("invalid args `port`"), std::string::npos) << a.json;
}

}  // namespace
}  // namespace corvalith::commands::servers
