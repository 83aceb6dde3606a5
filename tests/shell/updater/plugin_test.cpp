/*
 * Drives the updater through the commands that the page calls, from the check to the installed
 * program. The fixture publishes a manifest and package on a TLS server, and call() runs a command
 * and waits for its answer. A check returns an offer with a `rid`, which download_and_install
 * needs to find that offer again. Progress travels separately, through the event delivery that the
 * fixture collects in events_.
 */
#include "shell/updater/plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <mutex>

#include "core/events.h"
#include "platform/platform.h"
#include "support/minisign_tool.h"
#include "support/tls_server.h"
#include "test_env.h"

namespace corvalith::shell::updater {
namespace {

namespace stdfs = std::filesystem;

// The feed, key and program file belong to the test, so a command can install for real without
// touching the program that runs the tests.
class UpdaterPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.version = "2.2.0";
    config_.updater.pubkey = key_.pubkey_base64();
    config_.updater.endpoints = {server_.base_url() + "/updates/{{target}}-{{arch}}/latest.json"};
    program_ = dir_.path() / "corvalith";
    std::ofstream(program_) << "#!/bin/sh\necho 2.2.0\n";
    stdfs::permissions(program_, stdfs::perms(0755));
    // Events may be delivered from another thread than the test's, hence the lock. The callback
    // refers to this fixture and has to be removed before the fixture is gone.
    events::set_delivery([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, nlohmann::json::parse(payload));
    });
  }
  // Runs before the members are destroyed, so no later event can reach a dead fixture.
  void TearDown() override { events::set_delivery(nullptr); }

  // Turns the command's callback into a blocking call. The callback must answer exactly once,
  // because a promise can be set only once. On success the text is JSON, with `null` for no value.
  Result<std::string> call(const std::string& name, const Value& args) {
    std::promise<Result<std::string>> answer;
    // Names the file to replace and the arguments that go with it, in place of the running test
    // program.
    auto place = [this]() -> Result<InstallPlace> { return InstallPlace{program_, {"--flag"}}; };
    EXPECT_TRUE(run_command(name, args, config_, place, [&](Result<std::string> r) { answer.set_value(std::move(r)); }));
    auto f = answer.get_future();
    // Taking longer than 30 seconds is recorded as a failure, but get() still waits until the
    // answer comes.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }

  // The signature is passed separately from the package, so a test can publish one that does not
  // belong to the configured key.
  void publish(const std::string& version, const std::string& package, const std::string& signature) {
    // The command asks for the platform it runs on, so the path and the manifest key are built
    // from the host's own facts.
    const auto facts = platform::system_facts();
    const std::string key = facts.os + "-" + facts.arch;
    Json m = {{"version", version},
              {"platforms", {{key, {{"url", server_.base_url() + "/pkg"}, {"signature", signature}}}}}};
    server_.route("/updates/" + key + "/latest.json", {200, to_compact(m)});
    server_.route("/pkg", {200, package, "application/octet-stream", 4096});
  }

  test::TlsServer server_;
  testing::ScopedEnv ca_{"SSL_CERT_FILE", test::TlsServer::ca_file()};
  test::MinisignKey key_;
  testing::TempDir dir_;
  stdfs::path program_;
  Config config_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;  // guarded by mutex_
};

TEST_F(UpdaterPlugin, CheckThenInstallThroughTheChannel) {
  // The long line of # signs is a shell comment: it enlarges the package without changing what the
  // script prints.
  const std::string next = "#!/bin/sh\necho 2.3.0\n" + std::string(10'000, '#') + "\n";
  publish("2.3.0", next, key_.sign(next));

  auto offer = call("check", Value::object());
  ASSERT_TRUE(offer.ok()) << offer.error();
  const auto o = nlohmann::json::parse(*offer);
  EXPECT_EQ(o["version"], "2.3.0");
  EXPECT_EQ(o["currentVersion"], "2.2.0");
  EXPECT_EQ(o["rawJson"]["version"], "2.3.0");
  // The manifest was published without a date, and the key is then left out rather than sent as
  // null.
  EXPECT_FALSE(o.contains("date"));

  auto done = call("download_and_install", {{"rid", o["rid"]}, {"onEvent", 7}});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, "null");

  // Held to the end of the test. Delivery takes the same mutex, so nothing after this line may
  // wait for an event; the last call names no channel and is refused.
  std::lock_guard lock(mutex_);
  ASSERT_GE(events_.size(), 3u);
  for (const auto& [name, _] : events_) EXPECT_EQ(name, "channel://7");
  EXPECT_EQ(events_.front().second["event"], "Started");
  EXPECT_EQ(events_.back().second["event"], "Finished");
  auto r = platform::run_captured({.program = program_, .capture_output = true}, std::chrono::seconds(60));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "2.3.0\n");

  // The offer is spent once installed.
  auto again = call("download_and_install", {{"rid", o["rid"]}});
  ASSERT_FALSE(again.ok());
}

// The manifest and the download are in order, and only the signer differs from the configured key.
// A refusal has to come after the download and before the program file is written.
TEST_F(UpdaterPlugin, PackageOfAnotherKeyIsDownloadedButNotInstalled) {
  test::MinisignKey other;
  const std::string next = "#!/bin/sh\necho 6.6.6\n";
  publish("2.3.0", next, other.sign(next));
  auto offer = call("check", Value::object());
  ASSERT_TRUE(offer.ok()) << offer.error();
  auto done = call("download_and_install", {{"rid", nlohmann::json::parse(*offer)["rid"]}, {"onEvent", 8}});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "The signature was created with a different key than the one provided");
  std::ifstream in(program_);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "#!/bin/sh\necho 2.2.0\n");
}

TEST_F(UpdaterPlugin, HeadersWithLineBreaksAreRefused) {
  const std::string next = "#!/bin/sh\necho 2.3.0\n";
  publish("2.3.0", next, key_.sign(next));
  auto offer = call("check", Value::object());
  ASSERT_TRUE(offer.ok()) << offer.error();
  const auto rid = nlohmann::json::parse(*offer)["rid"];
  // A line break in the value, one in the name, and an empty name all give the same message. The
  // same `rid` serves all three calls, so a refused call must not use up the offer.
  for (const Value& headers : {Value{{"X-A", "b\r\nX-Injected: 1"}}, Value{{"X-A\nX-B", "c"}}, Value{{"", "c"}}}) {
    SCOPED_TRACE(headers.dump());
    auto r = call("download_and_install", {{"rid", rid}, {"headers", headers}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `headers` for command `updater`: a header may not hold a line break");
  }
  // The one request is the check. The headers are judged before the package is asked for.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UpdaterPlugin, PageMayNotChooseFeedTargetOrDowngrades) {
  // Older than the running 2.2.0, so it would be offered only if the page could allow downgrades.
  publish("2.1.0", "old", key_.sign("old"));
  for (const char* key : {"target", "allowDowngrades", "proxy", "headers"}) {
    SCOPED_TRACE(key);
    // Each option is given a value of a plausible type, so that it is refused for being set and
    // not for its form.
    Value args = {{key, std::string(key) == "allowDowngrades" ? Value(true) : Value("x")}};
    if (std::string(key) == "headers") args[key] = {{"X-Feed", "other"}};
    auto r = call("check", args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), fmt::format("The update check does not accept `{}` from the page", key));
  }
  // Absent or null is what the interface sends.
  auto r = call("check", {{"target", nullptr}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "null");
  // The four refused checks never reached the server; only the last one did.
  EXPECT_TRUE(server_.requests().size() == 1);
}

}  // namespace
}  // namespace corvalith::shell::updater
