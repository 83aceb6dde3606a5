#include "commands/servers/srv_lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/ascii.h"
#include "core/log.h"
#include "net/endpoints.h"
#include "platform/name_lookup.h"

namespace corvalith::commands::servers {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::servers";
constexpr int kTypeSrv = 33;
constexpr int kClassIn = 1;
constexpr size_t kHeaderSize = 12;

uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

SrvReading no_record(std::string reason) { return {std::nullopt, std::move(reason)}; }

// A byte of a host name as the library writes the target: a letter, a digit, a hyphen, or the
// dot between labels.
bool host_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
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

// The encoded length of the name at `pos`, read by the library's own name reader (which
// bounds compression pointers); none when it is malformed.
std::optional<size_t> name_length(std::span<const uint8_t> r, size_t pos) {
  if (pos >= r.size()) return std::nullopt;
  char* name = nullptr;
  long length = 0;
  if (ares_expand_name(r.data() + pos, r.data(), static_cast<int>(r.size()), &name, &length) != ARES_SUCCESS)
    return std::nullopt;
  ares_free_string(name);
  return static_cast<size_t>(length);
}

// "ipv4:port", or "name:port" resolved to its first IPv4 address within `limit`.
std::optional<ares_addr_port_node> resolver_node(const std::string& text, std::chrono::milliseconds limit) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  char* end = nullptr;
  const unsigned long n = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || n > 65535) return std::nullopt;
  ares_addr_port_node node{};
  node.family = AF_INET;
  node.udp_port = node.tcp_port = static_cast<int>(n);
  if (::inet_pton(AF_INET, host.c_str(), &node.addr.addr4) == 1) return node;
  const platform::LookupResult found = platform::lookup_host(host, 0, limit, AF_INET);
  if (!found.ok() || found.addresses.empty()) return std::nullopt;
  node.addr.addr4 = reinterpret_cast<const sockaddr_in*>(found.addresses.front().address())->sin_addr;
  return node;
}

std::string strip_scheme(std::string base) {
  if (auto p = base.find("://"); p != std::string::npos) base.erase(0, p + 3);
  return base;
}

void ensure_library() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, decltype(&ares_destroy)>;

struct Outcome {
  bool done = false;
  SrvReading reading;
};

void on_answer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto& out = *static_cast<Outcome*>(arg);
  if (out.done) return;
  out.done = true;
  if (abuf && alen > 0) {
    out.reading = read_srv_answer(std::span<const uint8_t>(abuf, static_cast<size_t>(alen)));
  } else {
    out.reading = no_record(ares_strerror(status));
  }
}

// Runs the channel until the query has its outcome: the library's own time limits decide
// when a resolver is given up for the next.
void run(ares_channel channel, const Outcome& outcome) {
  while (!outcome.done) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({socks[i], events, 0});
    }
    timeval tv{};
    const timeval* wait = ares_timeout(channel, nullptr, &tv);
    const int ms = wait ? static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000) : 1000;
    const int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (const auto& p : fds) {
      const bool readable = p.revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = p.revents & POLLOUT;
      if (readable || writable)
        ares_process_fd(channel, readable ? p.fd : ARES_SOCKET_BAD, writable ? p.fd : ARES_SOCKET_BAD);
    }
  }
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
      line = ascii::trim(line);
      if (line.size() >= 10 && line.substr(0, 10) == "nameserver") {
        const auto address = ascii::trim(line.substr(10));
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

std::optional<std::string> srv_query_name(std::string_view host) {
  const std::string name = "_minecraft._tcp." + std::string(host);
  std::string out;
  std::string_view rest = name;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    if (piece.size() >= 64) return std::nullopt;
    // An empty piece would be a zero-length label, which only ends a name.
    if (!piece.empty()) {
      if (!out.empty()) out += '.';
      // The library reads a backslash as an escape; the host is sent as it was given.
      for (char c : piece) {
        if (c == '\\') out += '\\';
        out += c;
      }
    }
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return out;
}

SrvReading read_srv_answer(std::span<const uint8_t> r) {
  if (r.size() < kHeaderSize)
    return no_record(fmt::format("a reply of {} bytes is shorter than a DNS header", r.size()));
  const uint16_t flags = be16(r, 2);
  if (!(flags & 0x8000)) return no_record("the datagram is a query, not a response");
  if (flags & 0x0200) return no_record("the reply is truncated");
  if (const int rcode = flags & 0xF; rcode != 0)
    return no_record(fmt::format("the resolver answered with response code {} ({})", rcode, rcode_name(rcode)));
  if (be16(r, 6) == 0) return no_record("the reply holds no answer");
  // Only the first answer counts: an SRV record behind a CNAME is not the one asked for.
  auto question = name_length(r, kHeaderSize);
  if (!question) return no_record("the question's name is malformed");
  const size_t answer = kHeaderSize + *question + 4;
  auto owner = name_length(r, answer);
  if (!owner || answer + *owner + 2 > r.size()) return no_record("the reply ends before its answer");
  if (const uint16_t type = be16(r, answer + *owner); type != kTypeSrv)
    return no_record(fmt::format("the first answer is of type {}, not SRV", type));

  ares_srv_reply* srv = nullptr;
  if (int rc = ares_parse_srv_reply(r.data(), static_cast<int>(r.size()), &srv); rc != ARES_SUCCESS || !srv)
    return no_record(fmt::format("the SRV record cannot be read: {}", ares_strerror(rc)));
  std::string host = srv->host ? srv->host : "";
  const uint16_t port = srv->port;
  ares_free_data(srv);
  if (!host.empty() && host.back() == '.') host.pop_back();
  // The library passes printable bytes as they are (a space, "!", "_") and writes any other,
  // or a "." inside a label, escaped with "\": a host name holds letters, digits and hyphens.
  if (port == 0 || host.empty() || host == "." || !std::all_of(host.begin(), host.end(), host_name_byte))
    return no_record("the record names no service (port 0, or a target that names no host)");
  return {SrvTarget{std::move(host), port}, {}};
}

std::optional<SrvTarget> lookup_srv_record(std::string_view host, const SrvLookupOptions& options) {
  const auto name = srv_query_name(host);
  if (!name) return std::nullopt;
  const auto resolvers = resolver_list(read_text(options.resolv_conf), options.public_resolvers);
  std::vector<ares_addr_port_node> nodes;
  for (const auto& text : resolvers)
    if (auto node = resolver_node(text, options.timeout)) nodes.push_back(*node);
  if (nodes.empty()) return std::nullopt;
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];

  ensure_library();
  ares_options o{};
  // In list order, once each, our limit for each; a reply with an error code, a truncated
  // one included, decides the look-up rather than moving it on.
  o.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_NOCHECKRESP | ARES_FLAG_IGNTC;
  o.timeout = static_cast<int>(std::max<int64_t>(1, options.timeout.count()));
  o.tries = 1;
  ares_channel raw = nullptr;
  if (ares_init_options(&raw, &o, ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE) !=
      ARES_SUCCESS)
    return std::nullopt;
  Channel channel(raw, ares_destroy);
  if (ares_set_servers_ports(channel.get(), nodes.data()) != ARES_SUCCESS) return std::nullopt;

  Outcome outcome;
  ares_query(channel.get(), name->c_str(), kClassIn, kTypeSrv, on_answer, &outcome);
  run(channel.get(), outcome);
  channel.reset();  // a query still pending is answered (and ignored) before `outcome` goes
  if (!outcome.reading.record) return std::nullopt;
  log::info(kTarget, "SRV resolved _minecraft._tcp.{} -> {}:{}", host, outcome.reading.record->host,
            outcome.reading.record->port);
  return outcome.reading.record;
}

}  // namespace corvalith::commands::servers
