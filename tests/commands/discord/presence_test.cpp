#include "commands/discord/presence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <regex>
#include <set>

#include "ipc_server.h"
#include "lib/command.h"
#include "platform/platform.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith::commands::discord {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::discord::FakeDiscord;
using Frame = FakeDiscord::Frame;

constexpr const char* kAppId = "123456789012345678";

// The Discord client's folder and the application id for one test; at its end the worker
// is told to go and waited for, so no test leaves one behind.
class Presence : public ::testing::Test {
 protected:
  Presence()
      : runtime_dir_("XDG_RUNTIME_DIR", dir_.path().string()),
        app_id_("CORVALITH_DISCORD_APP_ID", kAppId) {
    bind(registry_);
  }
  ~Presence() override {
    discord_disconnect();
    EXPECT_TRUE(testing::eventually([] { return !discord_worker_alive(); }));
  }

  std::filesystem::path socket_path() const { return dir_.path() / "discord-ipc-0"; }

  // The command through the dispatcher; each must answer null before the call returns.
  void run(const std::string& name, const std::string& payload = "{}") {
    const auto a = test::call(registry_, name, payload);
    EXPECT_TRUE(a.before_return) << name;
    EXPECT_TRUE(a.ok) << name;
    EXPECT_EQ(a.json, "null") << name;
  }

  test::LogCapture logs_;
  testing::TempDir dir_;
  testing::ScopedEnv runtime_dir_, app_id_;
  lib::Registry registry_;
};

json launcher_activity(int64_t start) {
  return {{"state", "In the Launcher"},
          {"details", "Browsing profiles"},
          {"timestamps", {{"start", start}}},
          {"assets", {{"large_image", "logo"}, {"large_text", "Corvalith"}}}};
}

json playing_activity(const std::string& v, int64_t start) {
  return {{"state", "In Game"},
          {"details", "Playing Minecraft " + v},
          {"timestamps", {{"start", start}}},
          {"assets",
           {{"large_image", "logo"},
            {"large_text", "Corvalith"},
            {"small_image", "minecraft"},
            {"small_text", "Minecraft " + v}}}};
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a SET_ACTIVITY frame says, its nonce aside: the activity, or null for a clear.
json activity_of(const Frame& f) {
  EXPECT_EQ(f.op, 1u);
  EXPECT_EQ(f.body["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(f.body["args"]["pid"], ::getpid());
  EXPECT_TRUE(f.body["nonce"].is_string());
  return f.body["args"].contains("activity") ? f.body["args"]["activity"] : json();
}

int64_t start_of(const Frame& f) {
  return f.body["args"]["activity"]["timestamps"]["start"].get<int64_t>();
}

TEST_F(Presence, CommandsInSequenceGiveTheirFramesHandshakeFirst) {
  FakeDiscord discord(socket_path());
  const int64_t before = now_seconds();
  run("discord_connect");
  run("discord_set_launcher");
  run("discord_set_playing", R"({"version":"1.21.1"})");
  run("discord_clear");
  run("discord_disconnect");
  run("discord_connect");  // at once: the first worker is still closing
  const auto frames = discord.wait_frames(9);
  ASSERT_EQ(frames.size(), 9u);

  const json hello = {{"v", 1}, {"client_id", kAppId}};
  std::vector<int> connection;
  for (const auto& f : frames) connection.push_back(f.connection);
  EXPECT_EQ(connection, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(frames[0].op, 0u);
  EXPECT_EQ(frames[0].body, hello);
  EXPECT_EQ(activity_of(frames[1]), launcher_activity(start_of(frames[1])));
  EXPECT_EQ(activity_of(frames[2]), launcher_activity(start_of(frames[2])));
  EXPECT_EQ(activity_of(frames[3]), playing_activity("1.21.1", start_of(frames[3])));
  EXPECT_EQ(activity_of(frames[4]), json());  // discord_clear
  EXPECT_EQ(activity_of(frames[5]), json());  // the clear of discord_disconnect
  EXPECT_EQ(frames[6].op, 2u);
  EXPECT_EQ(frames[6].body, json::object());
  EXPECT_EQ(frames[7].op, 0u);
  EXPECT_EQ(frames[7].body, hello);
  EXPECT_EQ(activity_of(frames[8]), launcher_activity(start_of(frames[8])));
  for (size_t i : {1, 2, 3, 8}) {
    EXPECT_GE(start_of(frames[i]), before);
    EXPECT_LE(start_of(frames[i]), now_seconds());
  }
  std::set<std::string> nonces;
  for (const auto& f : frames)
    if (f.op == 1) nonces.insert(f.body["nonce"].get<std::string>());
  EXPECT_EQ(nonces.size(), 6u);

  // The shutdown request is logged by the caller, the rest by the workers.
  auto lines = logs_.matching("Discord Rich Presence");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Discord Rich Presence connected", "Discord Rich Presence connected",
                "Discord Rich Presence disconnected", "Discord Rich Presence shutdown requested"}));
  for (const auto& l : logs_.lines()) EXPECT_EQ(l.target, "corvalith_lib::commands::discord");
}

TEST_F(Presence, WithoutDiscordEveryCommandAnswersAndOnlyConnectLogs) {
  run("discord_set_playing", R"({"version":"1.20.1"})");
  run("discord_set_launcher");
  run("discord_clear");
  run("discord_disconnect");
  EXPECT_TRUE(logs_.lines().empty());

  run("discord_connect");
  ASSERT_TRUE(testing::eventually([] { return !discord_worker_alive(); }));
  EXPECT_EQ(logs_.matching("Failed to connect"),
            std::vector<std::string>{
                "Failed to connect to Discord IPC (Discord may not be running): no Discord IPC "
                "socket in " +
                dir_.path().string()});
  // The slot is empty again: these change nothing and start nothing.
  run("discord_set_playing", R"({"version":"1.20.1"})");
  run("discord_disconnect");
  EXPECT_FALSE(discord_worker_alive());
  EXPECT_FALSE(logs_.has("shutdown requested"));

  // A socket that is there but refuses the handshake: the client's reason is logged.
  FakeDiscord discord(socket_path());
  discord.refuse_handshakes(true);
  run("discord_connect");
  ASSERT_TRUE(testing::eventually([] { return !discord_worker_alive(); }));
  EXPECT_TRUE(logs_.has(
      "Failed to connect to Discord IPC (Discord may not be running): Discord refused the "
      "connection: Invalid Client ID (4000)"));
}

TEST_F(Presence, TheCallerNeverWaitsForDiscord) {
  FakeDiscord discord(socket_path());
  discord.hold_handshakes(true);  // Discord takes its time to answer the handshake
  run("discord_connect");
  run("discord_connect");  // one worker: this only asks for the launcher presence again
  run("discord_set_playing", R"({"version":"1.20.1"})");
  run("discord_clear");
  run("discord_disconnect");
  ASSERT_EQ(discord.wait_frames(1).size(), 1u);
  EXPECT_EQ(discord.frames().size(), 1u);  // every call answered while the handshake is held
  discord.hold_handshakes(false);
  const auto frames = discord.wait_frames(7);
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(discord.connections(), 1);
  EXPECT_EQ(activity_of(frames[1]), launcher_activity(start_of(frames[1])));
  EXPECT_EQ(activity_of(frames[2]), launcher_activity(start_of(frames[2])));
  EXPECT_GE(start_of(frames[2]), start_of(frames[1]));
  EXPECT_EQ(activity_of(frames[3]), playing_activity("1.20.1", start_of(frames[3])));
  EXPECT_EQ(activity_of(frames[4]), json());
  EXPECT_EQ(activity_of(frames[5]), json());
  EXPECT_EQ(frames[6].op, 2u);
}

TEST_F(Presence, AFailedActivityGetsOneReconnect) {
  FakeDiscord discord(socket_path());
  discord.drop_on_next_activity();
  run("discord_connect");
  auto frames = discord.wait_frames(4);
  ASSERT_EQ(frames.size(), 4u);
  // The dropped activity, then a new connection with the same activity.
  EXPECT_EQ(std::vector<int>({frames[0].connection, frames[1].connection, frames[2].connection,
                              frames[3].connection}),
            std::vector<int>({0, 0, 1, 1}));
  EXPECT_EQ(frames[2].op, 0u);
  EXPECT_EQ(activity_of(frames[3]), activity_of(frames[1]));
  EXPECT_TRUE(logs_.has("Failed to set Discord activity, attempting reconnect"));
  EXPECT_TRUE(logs_.has("Discord Rich Presence reconnected"));

  // When the reconnect itself is refused, that is logged and the worker goes on.
  discord.drop_on_next_activity();
  discord.refuse_handshakes(true);
  run("discord_set_playing", R"({"version":"1.8.9"})");
  frames = discord.wait_frames(6);
  ASSERT_TRUE(testing::eventually([&] { return logs_.has("Discord reconnect failed"); }));
  EXPECT_EQ(
      logs_.matching("Discord reconnect failed"),
      std::vector<std::string>{
          "Discord reconnect failed: Discord refused the connection: Invalid Client ID (4000)"});
  EXPECT_TRUE(discord_worker_alive());
}

TEST_F(Presence, APeerThatStopsReadingIsDroppedAndReconnected) {
  FakeDiscord discord(socket_path());
  discord.stop_reading_on_next_activity();
  run("discord_connect");
  // Handshake and activity on the stuck connection, then both again on a new one.
  auto frames = discord.wait_frames(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].connection, 1);
  EXPECT_EQ(frames[2].op, 0u);
  EXPECT_EQ(activity_of(frames[3]), activity_of(frames[1]));
  EXPECT_TRUE(logs_.has("Discord Rich Presence reconnected"));
  // The worker answers on: the next command goes out on the new connection.
  run("discord_set_playing", R"({"version":"1.21.1"})");
  frames = discord.wait_frames(5);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[4].connection, 1);
  EXPECT_EQ(activity_of(frames[4])["details"], "Playing Minecraft 1.21.1");
}

// The socket of a peer that runs as another user is not taken for the Discord client.
TEST_F(Presence, ASocketOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a server as another user";
  ::chmod(dir_.path().c_str(), 0777);
  platform::SpawnRequest r;
  r.program = "setpriv";
  r.args = {"--reuid=65534",
            "--regid=65534",
            "--clear-groups",
            "node",
            "-e",
            // The socket's file appears at bind, before listen: the marker says it listens.
            "const [p, ready] = process.argv.slice(1);"
            "require('net').createServer(() => {}).listen(p, () =>"
            " require('fs').writeFileSync(ready, ''))",
            socket_path().string(),
            (dir_.path() / "listening").string()};
  auto started = platform::spawn(r);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(started));
  auto child = std::move(std::get<std::unique_ptr<platform::Child>>(started));
  ASSERT_TRUE(
      testing::eventually([&] { return std::filesystem::exists(dir_.path() / "listening"); }));
  run("discord_connect");
  ASSERT_TRUE(testing::eventually([] { return !discord_worker_alive(); }));
  (void)child->kill();
  child->wait();
  EXPECT_EQ(
      logs_.matching("Failed to connect"),
      std::vector<std::string>{"Failed to connect to Discord IPC (Discord may not be running): " +
                               socket_path().string() + ": the socket belongs to another user"});
}

// A maintained Discord RPC client (@xhayper/discord-rpc) talks to the same stand-in: it
// accepts the stand-in's framing, and its frames and ours say the same things.
TEST_F(Presence, FramesMatchAMaintainedRpcClient) {
  FakeDiscord discord(socket_path());
  const int64_t start = now_seconds();
  const json reference_activity = {{"state", "In Game"},
                                   {"details", "Playing Minecraft 1.21.1"},
                                   {"startTimestamp", start},
                                   {"largeImageKey", "logo"},
                                   {"largeImageText", "Corvalith"},
                                   {"smallImageKey", "minecraft"},
                                   {"smallImageText", "Minecraft 1.21.1"}};
  platform::SpawnRequest r;
  r.program = "node";
  r.args = {(std::filesystem::path(CORVALITH_TEST_DATA_DIR) / ".." / "discord_rpc" /
             "reference_client.js")
                .string(),
            kAppId, std::to_string(::getpid()), reference_activity.dump()};
  r.env["XDG_RUNTIME_DIR"] = dir_.path().string();
  auto out = platform::run_captured(r, 60s);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->exit_code, 0) << out->err;
  const auto theirs = discord.wait_frames(3);
  ASSERT_EQ(theirs.size(), 3u);

  run("discord_connect");
  run("discord_set_playing", R"({"version":"1.21.1"})");
  run("discord_clear");
  const auto all = discord.wait_frames(7);
  ASSERT_EQ(all.size(), 7u);
  const std::vector<Frame> ours(all.begin() + 3, all.end());  // handshake, launcher, playing, clear

  EXPECT_EQ(ours[0].op, theirs[0].op);
  EXPECT_EQ(ours[0].body, theirs[0].body);  // {"v":1,"client_id":...}
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto* pair : {&theirs, &ours})
    for (const auto& f : *pair)
      if (f.op == 1)
        EXPECT_TRUE(std::regex_match(f.body["nonce"].get<std::string>(), uuid)) << f.body;

  // Their activity carries a few fields of their own (type, created_at, instance); every
  // field we send they send alike.
  json mine = activity_of(ours[2]), reference = activity_of(theirs[1]);
  mine["timestamps"]["start"] = start;
  for (const auto& [key, value] : mine.items()) EXPECT_EQ(reference[key], value) << key;
  EXPECT_EQ(ours[2].body["args"].size(), theirs[1].body["args"].size());
  // The clear: the pid alone (theirs always names its own process).
  EXPECT_EQ(ours[3].body["args"].size(), 1u);
  EXPECT_EQ(theirs[2].body["args"].size(), 1u);
  EXPECT_TRUE(theirs[2].body["args"]["pid"].is_number_integer());
  EXPECT_EQ(ours[3].body["cmd"], theirs[2].body["cmd"]);
}

}  // namespace
}  // namespace corvalith::commands::discord
