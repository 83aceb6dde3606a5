// The game's DNS service record: a server name may publish "_minecraft._tcp.{name}" (SRV)
// with the host and port where the server really listens. c-ares asks for it: one query over
// UDP, sent to the system's name servers and then two public resolvers in turn, each given
// its own time limit. The look-up never fails loudly: any problem means "no record", and the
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

// The query name for `host`: "_minecraft._tcp.{host}" with empty pieces (a trailing or
// doubled dot) left out. None when a piece is 64 bytes or longer: nothing is sent then.
std::optional<std::string> srv_query_name(std::string_view host);

// What the reply that decided the look-up says (the resolver library has already matched it
// to the query: its id, its question and the resolver it came from). No record when it is
// no response, truncated, carries an error code or no answer, when its first answer is not SRV, when the
// record cannot be read, or when it names no service: port 0, or a target that names no
// host (the root, ".", or a byte that no host name holds: anything but letters, digits,
// hyphens and the dots between labels). `reason` says why.
struct SrvReading {
  std::optional<SrvTarget> record;
  std::string reason;
};
SrvReading read_srv_answer(std::span<const uint8_t> reply);

// Asks the resolvers in turn; logs a record it found. Never reports an error.
std::optional<SrvTarget> lookup_srv_record(std::string_view host,
                                           const SrvLookupOptions& options = default_srv_lookup_options());

}  // namespace corvalith::commands::servers
