#include "commands/discord/presence.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "platform/discord_ipc.h"

namespace corvalith::commands::discord {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::discord";
constexpr std::string_view kBuiltInApplicationId = "1318049277381775381";

struct DiscordCommand {
  enum class Kind { Launcher, Playing, Clear, Disconnect } kind;
  std::string version;  // Playing only
};

// An unbounded first-in first-out queue with one receiver. Sending never blocks.
class Channel {
 public:
  void send(DiscordCommand c) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(c));
    ready_.notify_one();
  }
  // No more messages will come; the receiver drains what is queued and then sees none.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready_.notify_one();
  }
  std::optional<DiscordCommand> receive() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    DiscordCommand c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<DiscordCommand> queue_;  // guarded by mu_
  bool closed_ = false;               // guarded by mu_
};

// The process-wide worker slot.
struct Slot {
  std::mutex mu;
  // The channel of the worker that takes new messages; none when there is no such worker.
  // Guarded by mu.
  std::shared_ptr<Channel> sender;
  // Becomes ready when the most recently started worker has ended. Guarded by mu.
  std::shared_future<void> last_worker_ended;
};
Slot& slot() {
  static Slot* s = new Slot();  // never destroyed: a worker may outlive static destruction
  return *s;
}
std::atomic<int> g_workers_alive{0};

void discord_send_command(DiscordCommand c) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  if (s.sender) s.sender->send(std::move(c));
}

int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

platform::DiscordActivity launcher_activity() {
  platform::DiscordActivity a;
  a.state = "In the Launcher";
  a.details = "Browsing profiles";
  a.start = now_seconds();
  a.large_image = "logo";
  a.large_text = "Corvalith";
  return a;
}

platform::DiscordActivity playing_activity(const std::string& version) {
  platform::DiscordActivity a;
  a.state = "In Game";
  a.details = fmt::format("Playing Minecraft {}", version);
  a.start = now_seconds();
  a.large_image = "logo";
  a.large_text = "Corvalith";
  a.small_image = "minecraft";
  a.small_text = fmt::format("Minecraft {}", version);
  return a;
}

// One reconnect and one more attempt; a failure after that is only logged.
void discord_set_activity(platform::DiscordIpcClient& client, const platform::DiscordActivity& activity) {
  if (client.set_activity(activity)) return;
  log::warn(kTarget, "Failed to set Discord activity, attempting reconnect");
  if (auto st = client.reconnect(); !st) {
    log::warn(kTarget, "Discord reconnect failed: {}", st.error());
    return;
  }
  log::info(kTarget, "Discord Rich Presence reconnected");
  if (auto st = client.set_activity(activity); !st)
    log::warn(kTarget, "Failed to set Discord activity after reconnect: {}", st.error());
}

void serve(platform::DiscordIpcClient& client, Channel& channel) {
  using Kind = DiscordCommand::Kind;
  while (auto c = channel.receive()) {
    switch (c->kind) {
      case Kind::Launcher:
        discord_set_activity(client, launcher_activity());
        break;
      case Kind::Playing:
        discord_set_activity(client, playing_activity(c->version));
        break;
      case Kind::Clear:
        if (auto st = client.clear_activity(); !st)
          log::warn(kTarget, "Failed to clear Discord activity: {}", st.error());
        break;
      case Kind::Disconnect:
        (void)client.clear_activity();
        (void)client.close();
        log::info(kTarget, "Discord Rich Presence disconnected");
        return;
    }
  }
}

void discord_presence_worker(std::shared_ptr<Channel> channel, std::shared_future<void> previous,
                             std::promise<void> ended) {
  // The worker before this one may still be clearing and closing: its frames go first.
  if (previous.valid()) previous.wait();
  {
    platform::DiscordIpcClient client(application_id());
    if (auto st = client.connect(); !st) {
      log::warn(kTarget, "Failed to connect to Discord IPC (Discord may not be running): {}", st.error());
    } else {
      log::info(kTarget, "Discord Rich Presence connected");
      serve(client, *channel);
    }
  }
  {
    // Only this worker's own channel is taken out: after a disconnect the slot may already
    // hold the next worker's.
    auto& s = slot();
    std::lock_guard lock(s.mu);
    if (s.sender == channel) s.sender.reset();
  }
  --g_workers_alive;
  ended.set_value();
}

}  // namespace

std::string application_id() {
  if (const char* v = std::getenv("CORVALITH_DISCORD_APP_ID"); v && *v) return v;
  return std::string(kBuiltInApplicationId);
}

Status discord_connect() {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  if (!s.sender) {
    auto channel = std::make_shared<Channel>();
    std::promise<void> ended;
    auto ended_future = ended.get_future().share();
    ++g_workers_alive;
    try {
      std::thread(discord_presence_worker, channel, s.last_worker_ended, std::move(ended)).detach();
    } catch (const std::system_error& e) {
      --g_workers_alive;
      return fail("Failed to start the Discord worker: {}", e.what());
    }
    s.sender = std::move(channel);
    s.last_worker_ended = std::move(ended_future);
  }
  // First in, first out: the worker shows this as soon as it has connected.
  s.sender->send({DiscordCommand::Kind::Launcher, {}});
  return {};
}

void discord_set_launcher() { discord_send_command({DiscordCommand::Kind::Launcher, {}}); }

void discord_set_playing(const std::string& version) { discord_send_command({DiscordCommand::Kind::Playing, version}); }

void discord_clear() { discord_send_command({DiscordCommand::Kind::Clear, {}}); }

void discord_disconnect() {
  auto& s = slot();
  {
    std::lock_guard lock(s.mu);
    if (!s.sender) return;
    // The slot is freed now rather than when the worker ends, so that a discord_connect
    // right after this starts a new worker instead of queueing behind the close.
    s.sender->send({DiscordCommand::Kind::Disconnect, {}});
    s.sender->close();
    s.sender.reset();
  }
  log::info(kTarget, "Discord Rich Presence shutdown requested");
}

bool discord_worker_alive() { return g_workers_alive.load() > 0; }

}  // namespace corvalith::commands::discord
