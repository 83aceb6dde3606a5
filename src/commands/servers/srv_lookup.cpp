#include "commands/servers/srv_lookup.h"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands/servers/timed_io.h"
#include "core/fs.h"
#include "core/log.h"
#include "net/endpoints.h"

namespace corvalith::commands::servers {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::servers";
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kClassIn = 1;
constexpr size_t kHeaderSize = 12;
constexpr size_t kReplyBuffer = 512;  // the UDP limit without extensions; no extension is asked for

uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// A fresh id for every query, so that an answer cannot be guessed from the last one.
uint16_t random_id() {
  uint16_t id = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1)
    std::abort();  // no entropy: never guess
  return id;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

char ascii_lower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

ReplyReading foreign(std::string reason) {
  return {ReplyKind::Foreign, std::nullopt, std::move(reason)};
}
ReplyReading no_record(std::string reason) {
  return {ReplyKind::NoRecord, std::nullopt, std::move(reason)};
}

std::string_view rcode_name(int rcode) {
  switch (rcode) {
    case 1:
      return "FORMERR";
    case 2:
      return "SERVFAIL";
    case 3:
      return "NXDOMAIN";
    case 4:
      return "NOTIMP";
    case 5:
      return "REFUSED";
    default:
      return "unknown";
  }
}

// Skips a name without following pointers: a pointer ends it. Stops at the end of the reply.
size_t skip_name(std::span<const uint8_t> r, size_t pos) {
  while (pos < r.size()) {
    const uint8_t b = r[pos];
    if (b == 0) return pos + 1;
    if (b >= 0xC0) return pos + 2;
    pos += 1 + b;
  }
  return pos;
}

// Reads a name from `pos`. A label that would run past the end, a pointer in the last byte
// and the end of the reply all end the name with the labels read so far; a pointer that does
// not lead back before the previous jump, or one too many, refuses the reply.
Result<std::string> read_name(std::span<const uint8_t> r, size_t pos) {
  std::string out;
  size_t floor = SIZE_MAX;  // a pointer must lead below this and below itself
  int pointers = 0;
  while (pos < r.size()) {
    const uint8_t b = r[pos];
    if (b == 0) break;
    if (b >= 0xC0) {
      if (pos + 1 >= r.size()) break;
      const size_t to = static_cast<size_t>(b & 0x3F) << 8 | r[pos + 1];
      if (to >= std::min(floor, pos))
        return fail(
            "the compression pointer at offset {} leads to offset {}, which is not before it", pos,
            to);
      if (++pointers > kMaxNamePointers)
        return fail("more than {} compression pointers in one name", kMaxNamePointers);
      floor = to;
      pos = to;
      continue;
    }
    const size_t len = b;
    if (pos + 1 + len > r.size()) break;
    if (!out.empty()) out += '.';
    const auto* label = reinterpret_cast<const char*>(r.data() + pos + 1);
    out += fs::display(std::filesystem::path(std::string(label, len)));
    pos += 1 + len;
  }
  return out;
}

// "ipv4:port", or "name:port" resolved to its first IPv4 address.
std::optional<asio::ip::udp::endpoint> resolver_endpoint(asio::io_context& io,
                                                         const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  char* end = nullptr;
  const unsigned long n = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || n > 65535) return std::nullopt;
  asio::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  if (!ec) return asio::ip::udp::endpoint(address, static_cast<uint16_t>(n));
  asio::ip::udp::resolver resolver(io);
  auto results = resolver.resolve(asio::ip::udp::v4(), host, port,
                                  asio::ip::resolver_base::numeric_service, ec);
  if (ec || results.empty()) return std::nullopt;
  return results.begin()->endpoint();
}

std::string strip_scheme(std::string base) {
  if (auto p = base.find("://"); p != std::string::npos) base.erase(0, p + 3);
  return base;
}

}  // namespace

SrvLookupOptions default_srv_lookup_options() {
  SrvLookupOptions o;
  const char* conf = std::getenv("CORVALITH_RESOLV_CONF");
  o.resolv_conf = conf && *conf ? conf : "/etc/resolv.conf";
  o.public_resolvers = {strip_scheme(net::base_url(net::Endpoint::SrvResolverFirst)),
                        strip_scheme(net::base_url(net::Endpoint::SrvResolverSecond))};
  return o;
}

std::vector<std::string> resolver_list(const std::optional<std::string>& resolv_conf,
                                       const std::vector<std::string>& public_resolvers) {
  std::vector<std::string> all;
  if (resolv_conf) {
    std::string_view rest = *resolv_conf;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      line = trim(line);
      if (line.size() >= 10 && line.substr(0, 10) == "nameserver") {
        const auto address = trim(line.substr(10));
        if (!address.empty()) all.push_back(std::string(address) + ":53");
      }
    }
  }
  all.insert(all.end(), public_resolvers.begin(), public_resolvers.end());
  std::vector<std::string> out;
  for (auto& r : all)
    if (out.empty() || out.back() != r) out.push_back(std::move(r));
  return out;
}

std::optional<std::vector<uint8_t>> build_srv_query(std::string_view host, uint16_t id) {
  std::vector<uint8_t> q = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::string name = "_minecraft._tcp." + std::string(host);
  std::string_view rest = name;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    if (piece.size() >= 64) return std::nullopt;
    // An empty piece would be a zero-length label, which only ends a name.
    if (!piece.empty()) {
      q.push_back(static_cast<uint8_t>(piece.size()));
      q.insert(q.end(), piece.begin(), piece.end());
    }
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  q.insert(q.end(), {0, 0, kTypeSrv, 0, kClassIn});
  return q;
}

ReplyReading read_srv_reply(std::span<const uint8_t> r, std::span<const uint8_t> query) {
  if (r.size() < kHeaderSize)
    return foreign(fmt::format("a reply of {} bytes is shorter than a DNS header", r.size()));
  if (be16(r, 0) != be16(query, 0))
    return foreign(
        fmt::format("the reply id {:#06x} is not the query's {:#06x}", be16(r, 0), be16(query, 0)));
  const uint16_t flags = be16(r, 2);
  if (!(flags & 0x8000)) return foreign("the datagram is a query, not a response");
  if ((flags >> 11 & 0xF) != 0)
    return foreign(fmt::format("the reply has opcode {}, not a standard query", flags >> 11 & 0xF));
  // The question must come back as it was asked (names compared without regard to case).
  const auto asked = query.subspan(kHeaderSize);
  bool same = be16(r, 4) == 1 && r.size() >= kHeaderSize + asked.size();
  for (size_t i = 0; same && i < asked.size(); ++i)
    same = ascii_lower(r[kHeaderSize + i]) == ascii_lower(asked[i]);
  if (!same) return foreign("the reply's question is not the one asked");

  if (flags & 0x0200) return no_record("the reply is truncated");
  if (const int rcode = flags & 0xF; rcode != 0)
    return no_record(
        fmt::format("the resolver answered with response code {} ({})", rcode, rcode_name(rcode)));
  if (be16(r, 6) == 0) return no_record("the reply holds no answer");
  size_t pos = kHeaderSize + asked.size();
  if (pos >= r.size()) return no_record("the reply ends before its answer");
  pos = skip_name(r, pos);
  if (pos + 10 > r.size()) return no_record("the answer runs past the end of the reply");
  if (const uint16_t type = be16(r, pos); type != kTypeSrv)
    return no_record(fmt::format("the first answer is of type {}, not SRV", type));
  const size_t rdlength = be16(r, pos + 8), rdata = pos + 10;
  if (rdlength < 7)
    return no_record(fmt::format("the SRV data of {} bytes is too short", rdlength));
  if (rdata + rdlength > r.size()) return no_record("the SRV data runs past the end of the reply");
  const uint16_t port = be16(r, rdata + 4);
  auto target = read_name(r, rdata + 6);
  if (!target) return no_record("the target name is malformed: " + target.error());
  std::string host = std::move(target).value();
  if (port == 0 || host.empty())
    return no_record("the record names no service (port 0 or the root as target)");
  if (host.back() == '.') host.pop_back();
  return {ReplyKind::Record, SrvTarget{std::move(host), port}, {}};
}

std::optional<SrvTarget> lookup_srv_record(std::string_view host, const SrvLookupOptions& options) {
  auto query = build_srv_query(host, 0);
  if (!query) return std::nullopt;
  const auto resolvers = resolver_list(read_text(options.resolv_conf), options.public_resolvers);

  asio::io_context io;
  asio::ip::udp::socket socket(io);
  asio::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) return std::nullopt;

  std::array<uint8_t, kReplyBuffer> reply{};
  for (const auto& text : resolvers) {
    const auto to = resolver_endpoint(io, text);
    if (!to) continue;
    const uint16_t id = random_id();
    (*query)[0] = static_cast<uint8_t>(id >> 8);
    (*query)[1] = static_cast<uint8_t>(id);
    socket.send_to(asio::buffer(*query), *to, 0, ec);
    if (ec) continue;
    asio::ip::udp::endpoint from;
    size_t n = 0;
    ec = run_timed(
        io, socket, options.timeout,
        [&](auto done) { socket.async_receive_from(asio::buffer(reply), from, done); }, &n);
    if (ec || from != *to) continue;
    auto reading = read_srv_reply(std::span<const uint8_t>(reply.data(), n), *query);
    if (reading.kind == ReplyKind::Foreign) continue;
    if (reading.kind == ReplyKind::NoRecord) return std::nullopt;
    log::info(kTarget, "SRV resolved _minecraft._tcp.{} -> {}:{}", host, reading.record->host,
              reading.record->port);
    return reading.record;
  }
  return std::nullopt;
}

}  // namespace corvalith::commands::servers
