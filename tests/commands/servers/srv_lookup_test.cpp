#include "commands/servers/srv_lookup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "servers_env.h"
#include "support/log_capture.h"

namespace corvalith::commands::servers {
namespace {

using namespace std::chrono_literals;
using test::servers::Bytes;
using test::servers::dns_name;
using test::servers::Dnsmasq;
using test::servers::kAnswerFlags;
using test::servers::reply_to;
using test::servers::UdpResponder;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "play.example.test";

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes srv_reply(const Bytes& q, uint16_t port, const Bytes& target, uint16_t flags = kAnswerFlags) {
  return reply_to(q, flags, 1,
                  test::servers::answer_record(33, test::servers::srv_data(port, target)));
}

TEST(SrvResolvers, SystemListThenPublicOnesWithoutRepeats) {
  const std::vector<std::string> pub = {"8.8.8.8:53", "1.1.1.1:53"};
  struct Case {
    std::optional<std::string> conf;
    std::vector<std::string> want;
  } cases[] = {
      {std::nullopt, {"8.8.8.8:53", "1.1.1.1:53"}},
      {"nameserver 10.0.0.1\r\n  nameserver\t192.168.1.1  \n",
       {"10.0.0.1:53", "192.168.1.1:53", "8.8.8.8:53", "1.1.1.1:53"}},
      {"nameserver\nnameserver   \n# nameserver 9.9.9.9\nsearch lan\n",
       {"8.8.8.8:53", "1.1.1.1:53"}},
      {"nameserver 8.8.8.8\n", {"8.8.8.8:53", "1.1.1.1:53"}},  // the same as the first public one
      {"nameserver 10.0.0.1\nnameserver 10.0.0.1\nnameserver 10.0.0.2",
       {"10.0.0.1:53", "10.0.0.2:53", "8.8.8.8:53", "1.1.1.1:53"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolver_list(c.conf, pub), c.want) << c.conf.value_or("(none)");
}

TEST(SrvQuery, NameAndRefusedPieces) {
  EXPECT_EQ(srv_query_name("Play.Example.test"), "_minecraft._tcp.Play.Example.test");
  // A trailing dot or two dots in a row give no zero-length label inside the name.
  EXPECT_EQ(srv_query_name("play.example.test."), "_minecraft._tcp.play.example.test");
  EXPECT_EQ(srv_query_name("play..example.test"), "_minecraft._tcp.play.example.test");
  // The resolver library reads "\" as an escape: the host's own goes out as it is.
  EXPECT_EQ(srv_query_name("a\\b"), "_minecraft._tcp.a\\\\b");
  EXPECT_FALSE(srv_query_name(std::string(64, 'a') + ".test"));
  EXPECT_TRUE(srv_query_name(std::string(63, 'a') + ".test"));
}

// A query as a resolver sees it, for building the replies below.
Bytes query_for(const std::string& host, uint16_t id = 0x4d2a) {
  Bytes q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  const Bytes name = dns_name("_minecraft._tcp." + host);
  q.insert(q.end(), name.begin(), name.end());
  q.insert(q.end(), {0, 33, 0, 1});
  return q;
}

// Offsets in a reply to the query for kHost: the question's name starts at 12, and
// "example.test" within it at 33; the target after the question, the owner pointer (2), the
// fixed part (10) and priority, weight and port (6).
constexpr uint8_t kExampleOffset = 33;
size_t target_offset(const Bytes& q) { return q.size() + 2 + 10 + 6; }

TEST(SrvReply, TheFirstAnswerDecides) {
  const Bytes q = query_for(kHost);
  const Bytes good_target = dns_name("mc.example.test.");  // read as "mc.example.test"
  const Bytes cname_then_srv = reply_to(
      q, kAnswerFlags, 2,
      cat({test::servers::answer_record(5, dns_name("mc.example.test")),
           test::servers::answer_record(33, test::servers::srv_data(25570, good_target))}));
  const Bytes an_answer = test::servers::answer_record(33, test::servers::srv_data(25570, good_target));
  const auto here = static_cast<uint8_t>(target_offset(q));
  struct Case {
    const char* what;
    Bytes reply;
    std::string target_or_reason;  // "host:port" for a record
  } cases[] = {
      {"good", srv_reply(q, 25570, good_target), "mc.example.test:25570"},
      {"target through a pointer into the question", srv_reply(q, 25570, {2, 'm', 'c', 0xC0, kExampleOffset}),
       "mc.example.test:25570"},
      {"short", Bytes(q.begin(), q.begin() + 11), "shorter than a DNS header"},
      {"a query", srv_reply(q, 25570, good_target, 0x0100), "a query, not a response"},
      {"truncated", srv_reply(q, 25570, good_target, 0x8380), "truncated"},
      {"nxdomain", reply_to(q, 0x8183, 0, {}), "response code 3 (NXDOMAIN)"},
      {"servfail with a record", srv_reply(q, 25570, good_target, 0x8182), "response code 2"},
      {"no answer", reply_to(q, kAnswerFlags, 0, {}), "no answer"},
      {"answer count without answer", reply_to(q, kAnswerFlags, 1, {}), "ends before its answer"},
      {"cname first", cname_then_srv, "type 5, not SRV"},
      {"cut fixed part", reply_to(q, kAnswerFlags, 1, Bytes(an_answer.begin(), an_answer.begin() + 8)),
       "cannot be read"},
      {"short data", reply_to(q, kAnswerFlags, 1, test::servers::answer_record(33, {0, 0, 0, 0, 0x63, 0xE2})),
       "cannot be read"},
      {"pointer loop", srv_reply(q, 25570, {2, 'm', 'c', 0xC0, here}), "cannot be read"},
      {"last label past the end", srv_reply(q, 25570, {2, 'm', 'c', 10, 'e', 'x'}), "cannot be read"},
      {"port 0", srv_reply(q, 0, good_target), "names no service"},
      {"root target", srv_reply(q, 25570, {0}), "names no service"},
      // One label holding the single byte ".": no host is named, the ping uses the name.
      {"the label \".\"", srv_reply(q, 25570, {1, '.', 0}), "names no service"},
      {"a label holding a dot", srv_reply(q, 25570, {3, 'a', '.', 'b', 0}), "names no service"},
      // Bytes that the library passes unescaped but that no host name holds.
      {"a space", srv_reply(q, 25570, dns_name("mc server.example.test")), "names no service"},
      {"an exclamation mark", srv_reply(q, 25570, dns_name("mc!.example.test")), "names no service"},
      {"an underscore", srv_reply(q, 25570, dns_name("mc_1.example.test")), "names no service"},
      {"a byte above ASCII", srv_reply(q, 25570, dns_name("m\xC3\xA9.example.test")), "names no service"},
      {"letters, digits and hyphens", srv_reply(q, 25570, dns_name("MC-2.Example9.test")), "MC-2.Example9.test:25570"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = read_srv_answer(c.reply);
    if (c.target_or_reason.find(':') != std::string::npos && r.record) {
      EXPECT_EQ(r.record->host + ":" + std::to_string(r.record->port), c.target_or_reason);
    } else {
      EXPECT_FALSE(r.record) << r.record->host;
      EXPECT_NE(r.reason.find(c.target_or_reason), std::string::npos) << r.reason;
    }
  }
}

TEST(SrvLookup, FindsTheRecordThroughDnsmasq) {
  Dnsmasq dns({"_minecraft._tcp.play.example.test,127.0.0.1,25570,0,5"});
  ASSERT_TRUE(dns.running());
  test::LogCapture logs;
  SrvLookupOptions o;
  o.resolv_conf = "/nonexistent/resolv.conf";
  o.public_resolvers = {dns.address()};
  o.timeout = 30s;  // dnsmasq on a loaded machine; no resolver here is silent
  EXPECT_EQ(lookup_srv_record(kHost, o), (SrvTarget{"127.0.0.1", 25570}));
  EXPECT_EQ(logs.matching("SRV resolved"),
            std::vector<std::string>{
                "SRV resolved _minecraft._tcp.play.example.test -> 127.0.0.1:25570"});
  EXPECT_EQ(lookup_srv_record("other.example.test", o), std::nullopt);  // refused by dnsmasq
  EXPECT_EQ(logs.matching("SRV resolved").size(), 1u);
}

// Every answer a hostile or broken resolver might give: the foreign ones are passed over
// for the next resolver (dnsmasq, which has the record), the malformed ones end the look-up
// with no record and the next resolver is not asked. None of them makes the look-up wait
// beyond one resolver's time-out.
TEST(SrvLookup, MalformedAnswersAreRefusedWithoutHanging) {
  Dnsmasq dns({"_minecraft._tcp.play.example.test,127.0.0.1,25570,0,5"});
  ASSERT_TRUE(dns.running());
  using Answer = UdpResponder::Answer;
  auto answer = [](std::function<Bytes(const Bytes&)> make) -> Answer {
    return [make](const Bytes& q) { return std::vector<Bytes>{make(q)}; };
  };
  const Bytes target = dns_name("mc.example.test");
  struct Case {
    const char* what;
    Answer answer;
    bool foreign;
  } cases[] = {
      {"wrong id", answer([&](const Bytes& q) {
         Bytes r = srv_reply(q, 1111, target);
         r[0] ^= 0x5A;
         return r;
       }),
       true},
      {"wrong question", answer([&](const Bytes& q) {
         Bytes other = query_for("evil.example.test");
         other[0] = q[0], other[1] = q[1];
         return srv_reply(other, 1111, target);
       }),
       true},
      // Matched to the query by the resolver library, then refused for what it is.
      {"not a response", answer([&](const Bytes& q) { return srv_reply(q, 1111, target, 0x0100); }),
       false},
      {"silent", [](const Bytes&) { return std::vector<Bytes>{}; }, true},
      {"pointer loop", answer([&](const Bytes& q) {
         const auto here = static_cast<uint8_t>(target_offset(q));
         return srv_reply(q, 1111, {2, 'm', 'c', 0xC0, here});
       }),
       false},
      {"truncated", answer([&](const Bytes& q) { return srv_reply(q, 1111, target, 0x8380); }),
       false},
      // No host: the ping then connects to the name it was given.
      {"target \".\"", answer([&](const Bytes& q) { return srv_reply(q, 1111, {1, '.', 0}); }), false},
      {"no answer", answer([&](const Bytes& q) { return reply_to(q, kAnswerFlags, 0, {}); }),
       false},
  };
  for (auto& c : cases) {
    UdpResponder hostile(c.answer);
    SrvLookupOptions o;
    o.resolv_conf = "/nonexistent/resolv.conf";
    o.public_resolvers = {hostile.address(), dns.address()};
    o.timeout = 500ms;
    const auto start = Clock::now();
    const auto found = lookup_srv_record(kHost, o);
    // A retried query shows in the count; the bound only catches a wait without end.
    EXPECT_LT(Clock::now() - start, 30s) << c.what;
    EXPECT_EQ(hostile.queries(), 1) << c.what;
    if (c.foreign) {
      EXPECT_EQ(found, (SrvTarget{"127.0.0.1", 25570})) << c.what;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.what;
    }
  }
}

TEST(SrvLookup, EachQueryHasItsOwnIdAndLongPiecesSendNothing) {
  std::vector<uint16_t> ids;
  std::mutex mu;
  UdpResponder recorder([&](const Bytes& q) {
    std::lock_guard lock(mu);
    ids.push_back(static_cast<uint16_t>(q[0] << 8 | q[1]));
    return std::vector<Bytes>{reply_to(q, 0x8183, 0, {})};
  });
  SrvLookupOptions o;
  o.resolv_conf = "/nonexistent/resolv.conf";
  o.public_resolvers = {recorder.address()};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lookup_srv_record(kHost, o), std::nullopt);
  EXPECT_EQ(lookup_srv_record(std::string(64, 'a') + ".example.test", o), std::nullopt);
  std::lock_guard lock(mu);
  ASSERT_EQ(ids.size(), 8u);  // nothing sent for the long piece
  EXPECT_GT(std::set<uint16_t>(ids.begin(), ids.end()).size(), 1u);
}

}  // namespace
}  // namespace corvalith::commands::servers
