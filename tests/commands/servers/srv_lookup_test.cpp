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
// Offsets in a reply to the query for kHost: the question's name starts at 12, and
// "example.test" within it at 33.
constexpr uint8_t kExampleOffset = 33;

Bytes query_for(const std::string& host, uint16_t id = 0x4d2a) {
  return *build_srv_query(host, id);
}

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

TEST(SrvQuery, NameTypeClassAndRefusedPieces) {
  const Bytes q = query_for("Play.Example.test", 0xBEEF);
  const Bytes want = cat({{0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0},
                          dns_name("_minecraft._tcp.Play.Example.test"),
                          {0, 33, 0, 1}});
  EXPECT_EQ(q, want);
  // A trailing dot or two dots in a row give no zero-length label inside the name.
  EXPECT_EQ(query_for("play.example.test."), query_for(kHost));
  EXPECT_EQ(query_for("play..example.test"), query_for(kHost));
  EXPECT_FALSE(build_srv_query(std::string(64, 'a') + ".test", 1));
  EXPECT_TRUE(build_srv_query(std::string(63, 'a') + ".test", 1));
}

TEST(SrvReply, AcceptedOnlyAsTheAnswerToTheQuery) {
  const Bytes q = query_for(kHost);
  const Bytes good_target = dns_name("mc.example.test.");  // read as "mc.example.test"
  struct Case {
    const char* what;
    Bytes reply;
    ReplyKind kind;
    std::string reason_or_target;
  };
  Bytes other_id = srv_reply(q, 25570, good_target);
  other_id[1] ^= 0xFF;
  Bytes upper = srv_reply(q, 25570, good_target);
  upper[14] = 'M';  // "_Minecraft": names compare without case
  const Bytes other_question = srv_reply(query_for("other.example.test"), 25570, good_target);
  Bytes foreign_question = other_question;
  foreign_question[0] = q[0], foreign_question[1] = q[1];
  Bytes two_questions = srv_reply(q, 25570, good_target);
  two_questions[5] = 2;
  const Bytes cname_then_srv = reply_to(
      q, kAnswerFlags, 2,
      cat({test::servers::answer_record(5, dns_name("mc.example.test")),
           test::servers::answer_record(33, test::servers::srv_data(25570, good_target))}));
  const Bytes cases_answer =
      test::servers::answer_record(33, test::servers::srv_data(25570, good_target));

  Case cases[] = {
      {"good", srv_reply(q, 25570, good_target), ReplyKind::Record, "mc.example.test:25570"},
      {"name in other case", upper, ReplyKind::Record, "mc.example.test:25570"},
      {"short", Bytes(q.begin(), q.begin() + 11), ReplyKind::Foreign, "shorter than a DNS header"},
      {"other id", other_id, ReplyKind::Foreign, "is not the query's"},
      {"a query", srv_reply(q, 25570, good_target, 0x0100), ReplyKind::Foreign,
       "a query, not a response"},
      {"other opcode", srv_reply(q, 25570, good_target, 0x9180), ReplyKind::Foreign, "opcode 2"},
      {"other question", foreign_question, ReplyKind::Foreign, "question is not the one asked"},
      {"two questions", two_questions, ReplyKind::Foreign, "question is not the one asked"},
      {"truncated", srv_reply(q, 25570, good_target, 0x8380), ReplyKind::NoRecord, "truncated"},
      {"nxdomain", reply_to(q, 0x8183, 0, {}), ReplyKind::NoRecord, "response code 3 (NXDOMAIN)"},
      {"servfail with a record", srv_reply(q, 25570, good_target, 0x8182), ReplyKind::NoRecord,
       "response code 2"},
      {"no answer", reply_to(q, kAnswerFlags, 0, {}), ReplyKind::NoRecord, "no answer"},
      {"answer count without answer", reply_to(q, kAnswerFlags, 1, {}), ReplyKind::NoRecord,
       "ends before its answer"},
      {"cname first", cname_then_srv, ReplyKind::NoRecord, "type 5, not SRV"},
      {"cut fixed part",
       reply_to(q, kAnswerFlags, 1, Bytes(cases_answer.begin(), cases_answer.begin() + 8)),
       ReplyKind::NoRecord, "runs past the end"},
      {"port 0", srv_reply(q, 0, good_target), ReplyKind::NoRecord, "names no service"},
      {"root target", srv_reply(q, 25570, {0}), ReplyKind::NoRecord, "names no service"},
      {"short data",
       reply_to(q, kAnswerFlags, 1, test::servers::answer_record(33, {0, 0, 0, 0, 0x63, 0xE2})),
       ReplyKind::NoRecord, "6 bytes is too short"},
  };
  for (const auto& c : cases) {
    const auto r = read_srv_reply(c.reply, q);
    EXPECT_EQ(r.kind, c.kind) << c.what << ": " << r.reason;
    if (r.kind == ReplyKind::Record) {
      EXPECT_EQ(r.record->host + ":" + std::to_string(r.record->port), c.reason_or_target)
          << c.what;
    } else {
      EXPECT_NE(r.reason.find(c.reason_or_target), std::string::npos) << c.what << ": " << r.reason;
    }
  }
}

// Where the target name starts in a reply made by srv_reply: after the question, the
// owner pointer (2), the fixed part (10) and priority, weight and port (6).
size_t target_offset(const Bytes& q) { return q.size() + 2 + 10 + 6; }

TEST(SrvReply, CompressionPointersAreFollowedOnlyBackwards) {
  const Bytes q = query_for(kHost);
  const auto here = static_cast<uint8_t>(target_offset(q));

  // "mc" and then the question's "example.test": read through the pointer.
  auto r = read_srv_reply(srv_reply(q, 25570, {2, 'm', 'c', 0xC0, kExampleOffset}), q);
  ASSERT_EQ(r.kind, ReplyKind::Record) << r.reason;
  EXPECT_EQ(r.record->host, "mc.example.test");

  // A last label running past the end of the reply gives the labels before it.
  r = read_srv_reply(srv_reply(q, 25570, {2, 'm', 'c', 10, 'e', 'x'}), q);
  ASSERT_EQ(r.kind, ReplyKind::Record) << r.reason;
  EXPECT_EQ(r.record->host, "mc");

  struct Case {
    const char* what;
    Bytes target;
    std::string reason;
  } refused[] = {
      {"pointer to itself", {0xC0, here}, "which is not before it"},
      {"pointer forward",
       {0xC0, static_cast<uint8_t>(here + 4), 0, 2, 'm', 'c', 0},
       "which is not before it"},
      // "mc", then back to the start of this name: a loop through a label.
      {"loop through a label", {2, 'm', 'c', 0xC0, here}, "which is not before it"},
  };
  for (const auto& c : refused) {
    r = read_srv_reply(srv_reply(q, 25570, c.target), q);
    EXPECT_EQ(r.kind, ReplyKind::NoRecord) << c.what;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.what << ": " << r.reason;
  }
}

// A reply whose answer's owner name is one label holding `links` pointers: link 0 points
// into the question and link k to link k-1, and the target points to the last link. Every
// pointer leads back, so the target takes links + 1 pointers to read.
Bytes pointer_chain_reply(const Bytes& q, int links) {
  const size_t first = q.size() + 1;  // the owner's label starts right after the question
  Bytes owner = {static_cast<uint8_t>(2 * links)};
  for (int k = 0; k < links; ++k) {
    const size_t to = k == 0 ? kExampleOffset : first + 2 * static_cast<size_t>(k - 1);
    owner.insert(owner.end(), {static_cast<uint8_t>(0xC0 | to >> 8), static_cast<uint8_t>(to)});
  }
  owner.push_back(0);
  const size_t last = first + 2 * static_cast<size_t>(links - 1);
  const Bytes data = test::servers::srv_data(
      25570, {static_cast<uint8_t>(0xC0 | last >> 8), static_cast<uint8_t>(last)});
  Bytes answer = owner;
  test::servers::put16(answer, 33);
  test::servers::put16(answer, 1);
  answer.insert(answer.end(), {0, 0, 0, 60});
  test::servers::put16(answer, static_cast<uint16_t>(data.size()));
  answer.insert(answer.end(), data.begin(), data.end());
  return reply_to(q, kAnswerFlags, 1, answer);
}

TEST(SrvReply, PointerChainsAreBounded) {
  const Bytes q = query_for(kHost);
  auto r = read_srv_reply(pointer_chain_reply(q, kMaxNamePointers - 1), q);
  ASSERT_EQ(r.kind, ReplyKind::Record) << r.reason;
  EXPECT_EQ(r.record->host, "example.test");
  r = read_srv_reply(pointer_chain_reply(q, kMaxNamePointers), q);
  EXPECT_EQ(r.kind, ReplyKind::NoRecord);
  EXPECT_NE(r.reason.find("more than 16 compression pointers"), std::string::npos) << r.reason;
}

TEST(SrvLookup, FindsTheRecordThroughDnsmasq) {
  Dnsmasq dns({"_minecraft._tcp.play.example.test,127.0.0.1,25570,0,5"});
  ASSERT_TRUE(dns.running());
  test::LogCapture logs;
  SrvLookupOptions o;
  o.resolv_conf = "/nonexistent/resolv.conf";
  o.public_resolvers = {dns.address()};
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
      {"not a response", answer([&](const Bytes& q) { return srv_reply(q, 1111, target, 0x0100); }),
       true},
      {"silent", [](const Bytes&) { return std::vector<Bytes>{}; }, true},
      {"pointer loop", answer([&](const Bytes& q) {
         const auto here = static_cast<uint8_t>(target_offset(q));
         return srv_reply(q, 1111, {2, 'm', 'c', 0xC0, here});
       }),
       false},
      {"truncated", answer([&](const Bytes& q) { return srv_reply(q, 1111, target, 0x8380); }),
       false},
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
    EXPECT_LT(Clock::now() - start, 5s) << c.what;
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
