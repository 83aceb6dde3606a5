#include "core/runtime.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/json.h"
#include "test_env.h"
#include <nlohmann/json.hpp>

namespace corvalith {
namespace {

TEST(Runtime, FourTasksMayBlockAtOnce) {
  // Each task waits until all four have started: with fewer than four threads this hangs.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    runtime::spawn([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return started == 4; });
      if (started == 4) ++done;
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return started == 4; }));
  lock.unlock();
  corvalith::testing::eventually([&] { return done >= 4; });
  EXPECT_EQ(done, 4);
}

TEST(Runtime, BlockingPoolAndTimersRun) {
  std::promise<void> blocking_ran;
  runtime::spawn_blocking([&] { blocking_ran.set_value(); });
  EXPECT_EQ(blocking_ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  std::promise<void> fired;
  asio::steady_timer timer(runtime::io(), std::chrono::milliseconds(1));
  timer.async_wait([&](const std::error_code&) { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(Runtime, ShortWorkRunsInOrderWhileEveryTaskThreadIsHeld) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const unsigned held = std::max(4u, std::thread::hardware_concurrency()) + 2;
  for (unsigned i = 0; i < held; ++i) runtime::spawn([released] { released.wait(); });

  // Shared, not on this stack: the last task still unlocks after it has woken the test.
  struct Seen {
    std::mutex m;
    std::vector<int> order;
    std::promise<void> last;
  };
  auto seen = std::make_shared<Seen>();
  for (int i = 0; i < 3; ++i)
    runtime::spawn_short([seen, i] {
      std::lock_guard lock(seen->m);
      seen->order.push_back(i);
      if (i == 2) seen->last.set_value();
    });
  const auto ran = seen->last.get_future().wait_for(std::chrono::seconds(60));
  release.set_value();
  ASSERT_EQ(ran, std::future_status::ready);
  std::lock_guard lock(seen->m);
  EXPECT_EQ(seen->order, (std::vector<int>{0, 1, 2}));
}

// Tasks that wait inside a WaitScope, more of them than the pool has threads, leave the pool
// its strength: a task posted after them runs while they all still wait.
TEST(Runtime, TasksWaitingInAWaitScopeLeaveThePoolItsStrength) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const size_t size = runtime::task_pool_counts().size;
  std::atomic<size_t> waiting{0};
  for (size_t i = 0; i < size * 3; ++i)
    runtime::spawn([released, &waiting] {
      runtime::WaitScope scope;
      ++waiting;
      released.wait();
    });
  ASSERT_TRUE(corvalith::testing::eventually([&] { return waiting == size * 3; }));
  std::promise<void> other;
  runtime::spawn([&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  // The stand-ins retire once the waits are over.
  EXPECT_TRUE(corvalith::testing::eventually([&] {
    auto c = runtime::task_pool_counts();
    return c.waiting == 0 && c.threads <= c.size;
  }));
}

// A pause taken with `after` holds no thread: pauses far more numerous than the pool's
// threads all end, and tasks run while they are pending.
TEST(Runtime, PausesHoldNoThread) {
  const size_t many = runtime::task_pool_counts().size * 10;
  std::atomic<size_t> fired{0};
  for (size_t i = 0; i < many; ++i) runtime::after(std::chrono::milliseconds(200), [&] { ++fired; });
  std::promise<void> other;
  runtime::spawn([&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(corvalith::testing::eventually([&] { return fired == many; }));
  EXPECT_LE(runtime::task_pool_counts().threads, runtime::task_pool_counts().size);
}

TEST(Runtime, AThrowingTaskLeavesThePoolWorking) {
  runtime::spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> later;
  runtime::spawn([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(Events, DeliversCompactPayloadUntilRemoved) {
  std::vector<std::pair<std::string, std::string>> got;
  events::set_delivery([&](const std::string& n, const std::string& p) { got.emplace_back(n, p); });
  Json payload = Json::object();
  payload["status"] = "downloading";
  payload["current"] = 1;
  events::emit("download-progress", payload);
  events::set_delivery(nullptr);
  events::emit("download-progress", payload);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "download-progress");
  EXPECT_EQ(got[0].second, R"({"status":"downloading","current":1})");
}

}  // namespace
}  // namespace corvalith
