// The game's DNS service record: a server name may publish "_minecraft._tcp.{name}" (SRV)
// with the host and port where the server really listens. A small DNS client of our own asks
// for it: one query over UDP, sent to the system's name servers and then two public
// resolvers in turn. The look-up never fails loudly: any problem means "no record", and the
// caller connects to the name it was given.
//
// Everything here blocks the calling thread and keeps no state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvalith::commands::servers {

struct SrvTarget {
  std::string host;  // without a trailing "."
  uint16_t port = 0;
  bool operator==(const SrvTarget&) const = default;
};

struct SrvLookupOptions {
  // The system's name server list: $CORVALITH_RESOLV_CONF, else /etc/resolv.conf.
  std::filesystem::path resolv_conf;
  // "ipv4:port" entries asked after the system's: the two SrvResolver endpoints.
  std::vector<std::string> public_resolvers;
  // How long each resolver may take to answer.
  std::chrono::milliseconds timeout{2000};
};
// Read afresh at each call.
SrvLookupOptions default_srv_lookup_options();

// The resolvers in the order they are asked: each "nameserver" of the file's text (absent
// when it could not be read) as "{}:53", then the public ones; an entry equal to the one
// before it is dropped.
std::vector<std::string> resolver_list(const std::optional<std::string>& resolv_conf,
                                       const std::vector<std::string>& public_resolvers);

// The query for "_minecraft._tcp.{host}" with the given id, recursion desired. Empty pieces
// of the host (a trailing dot) are left out. None when a piece is 64 bytes or longer.
std::optional<std::vector<uint8_t>> build_srv_query(std::string_view host, uint16_t id);

// How one datagram stands to the query it may answer:
//   Foreign   not an answer to this query (too short, another id, not a response, another
//             question): ignored, the next resolver is asked;
//   NoRecord  the answer to this query, and it holds no usable record (truncated, an error
//             code, no answer, a first answer that is not SRV, malformed): the look-up ends;
//   Record    the first answer's target and port.
// `reason` says why in the first two cases.
enum class ReplyKind { Foreign, NoRecord, Record };
struct ReplyReading {
  ReplyKind kind = ReplyKind::Foreign;
  std::optional<SrvTarget> record;
  std::string reason;
};
ReplyReading read_srv_reply(std::span<const uint8_t> reply, std::span<const uint8_t> query);

// The most compression pointers followed while reading a name; each must point before the
// place the previous one led to, so a reply can neither loop nor lead outside itself.
inline constexpr int kMaxNamePointers = 16;

// Asks the resolvers in turn; logs a record it found. Never reports an error.
std::optional<SrvTarget> lookup_srv_record(
    std::string_view host, const SrvLookupOptions& options = default_srv_lookup_options());

}  // namespace corvalith::commands::servers
