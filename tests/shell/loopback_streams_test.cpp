// The loopback transport's event streams and mailboxes against callers that misbehave: many
// streams, two for one caller, answers nobody takes, a stream that stops reading.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "shell/loopback_peer.h"

namespace corvalith::shell {
namespace hostile {

TEST_F(LoopbackHostile, OpenStreamsHoldNoThreadThatCallsNeed) {
  start();
  ASSERT_EQ(call("tests", "plugin%3Aevent%7Clisten", R"({"event":"download-progress"})").first, 200);
  constexpr int kStreams = 150;
  std::vector<std::unique_ptr<RawPeer>> streams;
  for (int i = 0; i < kStreams; ++i) streams.push_back(stream("s" + std::to_string(i)));
  ASSERT_TRUE(eventually_held([&](const loopback::Held& h) { return h.streams == kStreams; }));

  EXPECT_EQ(call("tests", "plugin%3Aapp%7Cversion").second["value"], "2.2.0");
  EXPECT_EQ(call("tests", "get_settings").second["ok"], true);
  // And every stream carries the events.
  events::emit("download-progress", Json{{"current", 7}});
  for (auto& s : streams)
    EXPECT_TRUE(s->read_until([](const std::string& got) { return got.find(R"("current":7)") != std::string::npos; }));
}

TEST_F(LoopbackHostile, OneCallerKeepsOneStream) {
  start();
  Dialogs dialogs("/picked", true);
  auto first = stream("one");
  ASSERT_TRUE(first->read_until([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }));
  const uint64_t id = pending_call("one", "show_file_dialog", R"({"title":"Pick","filters":[]})");
  auto second = stream("one");
  // The first stream ends; the answer comes on the second.
  first->read_to_end();
  EXPECT_TRUE(first->ended());
  EXPECT_EQ(server_->held().streams, 1u);
  dialogs.release();
  std::map<uint64_t, json> got;
  ASSERT_TRUE(second->read_answers(got, [&] { return got.count(id) > 0; }));
  EXPECT_EQ(got[id], json::parse(R"({"ok":true,"value":"/picked"})"));
}

TEST_F(LoopbackHostile, WaitingAnswersAreBoundedByBytes) {
  LoopbackLimits limits;
  limits.transport.mailboxes.bytes = 1u << 20;
  limits.transport.mailboxes.all_bytes = 2u << 20;
  start(limits);
  // Answers of some 300 KiB each, for callers that open no stream while they come.
  const std::string path = "/" + std::string(300u << 10, 'p');
  Dialogs dialogs(path, true);
  std::map<std::string, std::vector<uint64_t>> pending;
  for (int i = 0; i < 8; ++i) pending["quiet"].push_back(pending_call("quiet", "show_file_dialog", R"({"title":"t","filters":[]})"));
  for (const char* other : {"q1", "q2", "q3", "q4"})
    for (int i = 0; i < 3; ++i) pending[other].push_back(pending_call(other, "show_file_dialog", R"({"title":"t","filters":[]})"));
  dialogs.release();
  ASSERT_TRUE(eventually_held([](const loopback::Held& h) { return h.answers_in == 20; }));
  EXPECT_LE(server_->held().answer_bytes, limits.transport.mailboxes.all_bytes);

  // Every call still gets one answer: its own, or the refusal that stands in for it.
  size_t whole = 0;
  for (const auto& [client, ids] : pending) {
    SCOPED_TRACE(client);
    auto s = stream(client);
    std::map<uint64_t, json> got;
    ASSERT_TRUE(s->read_answers(got, [&] { return got.size() == ids.size(); }));
    for (const auto& [id, result] : got) {
      EXPECT_TRUE(std::find(ids.begin(), ids.end(), id) != ids.end()) << id;
      if (result == json{{"ok", true}, {"value", path}}) {
        ++whole;
      } else {
        EXPECT_EQ(result, (json{{"ok", false}, {"error", loopback::kDroppedAnswer}}));
      }
    }
  }
  // 2 MiB hold six answers of 300 KiB; one caller's 1 MiB, three.
  EXPECT_GE(whole, 2u);
  EXPECT_LE(whole, 6u);
}

// A caller whose stream stops reading and who opens another: every answer comes once, on the
// new stream when it numbers its answers (Last-Event-ID), else on the old one's rest or the new.
TEST_F(LoopbackHostile, ACallerWhoseStreamStoppedReadingGetsEveryAnswerOnce) {
  LoopbackLimits limits;
  limits.transport.mailboxes.bytes = 64u << 20;
  limits.transport.mailboxes.replay_bytes = 48u << 20;
  limits.transport.mailboxes.all_bytes = 128u << 20;
  start(limits);
  // More than the kernel's buffers hold: the stream's write stalls with answers under way.
  const std::string path = "/" + std::string(32u << 10, 'p');
  Dialogs dialogs(path);
  for (const bool numbered : {true, false}) {
    SCOPED_TRACE(numbered ? "numbered" : "not numbered");
    const std::string client = numbered ? "numbered" : "plain";
    const std::string ask = numbered ? "Last-Event-ID: 0\r\n" : "";
    const uint64_t before = server_->held().answers_in;
    auto stopped = stream(client, ask);  // never read while the calls run
    ASSERT_TRUE(eventually_held([](const loopback::Held& h) { return h.streams == 1; }));
    std::set<uint64_t> pending;
    for (int i = 0; i < 1000; ++i) {
      auto [status, body] = call(client, "show_file_dialog", R"({"title":"t","filters":[]})");
      if (status == 202) pending.insert(body["pending"].get<uint64_t>());
    }
    ASSERT_TRUE(eventually_held([&](const loopback::Held& h) { return h.answers_in == before + pending.size(); }));
    auto next = stream(client, ask);
    std::map<uint64_t, json> got;
    if (!numbered) {
      // The old stream ends; what it had written is still there to read.
      stopped->read_answers(got, [] { return false; });
      EXPECT_TRUE(stopped->ended());
    }
    const size_t on_old = got.size();
    ASSERT_TRUE(next->read_answers(got, [&] { return got.size() >= pending.size(); }))
        << got.size() << " of " << pending.size() << ", " << on_old << " of them on the old stream";
    std::set<uint64_t> ids;
    for (const auto& [id, result] : got) {
      ids.insert(id);
      EXPECT_EQ(result, (json{{"ok", true}, {"value", path}})) << id;
    }
    EXPECT_EQ(ids, pending);
    if (numbered) EXPECT_EQ(on_old, 0u);
  }
}

TEST_F(LoopbackHostile, AStreamFarBehindItsEventsIsClosed) {
  LoopbackLimits limits;
  limits.transport.stream_backlog_bytes = 256u << 10;
  start(limits);
  ASSERT_EQ(call("tests", "plugin%3Aevent%7Clisten", R"({"event":"download-progress"})").first, 200);
  auto stopped = stream("behind");
  ASSERT_TRUE(eventually_held([](const loopback::Held& h) { return h.streams == 1; }));
  const std::string filler(64u << 10, 'e');
  // More than the kernel's buffers and the backlog hold together.
  for (int i = 0; i < 2048 && server_->held().streams == 1; ++i) events::emit("download-progress", Json{{"filler", filler}});
  EXPECT_EQ(server_->held().streams, 0u);
  stopped->read_to_end();
  EXPECT_TRUE(stopped->ended());
}

}  // namespace hostile
}  // namespace corvalith::shell
