#include "core/runtime.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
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
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 4; });
      if (started == 4) ++done;
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 4; }));
  lock.unlock();
  corvalith::testing::eventually([&] { return done >= 4; });
  EXPECT_EQ(done, 4);
}

TEST(Runtime, BlockingPoolAndTimersRun) {
  std::promise<void> blocking_ran;
  runtime::spawn_blocking([&] { blocking_ran.set_value(); });
  EXPECT_EQ(blocking_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::promise<void> fired;
  asio::steady_timer timer(runtime::io(), std::chrono::milliseconds(1));
  timer.async_wait([&](const std::error_code&) { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, ShortWorkRunsInOrderWhileEveryTaskThreadIsHeld) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const unsigned held = std::max(4u, std::thread::hardware_concurrency()) + 2;
  for (unsigned i = 0; i < held; ++i) runtime::spawn([released] { released.wait(); });

  std::mutex m;
  std::vector<int> order;
  std::promise<void> last;
  for (int i = 0; i < 3; ++i)
    runtime::spawn_short([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
      if (i == 2) last.set_value();
    });
  const auto ran = last.get_future().wait_for(std::chrono::seconds(10));
  release.set_value();
  ASSERT_EQ(ran, std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Runtime, AThrowingTaskLeavesThePoolWorking) {
  runtime::spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> later;
  runtime::spawn([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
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
