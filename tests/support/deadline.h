// Work that must end within a bound far beyond what it needs, for a cost that grows with its
// input (a quadratic step turns a fraction of a second into minutes). The work runs on a
// thread of its own, so that a test that fails does not wait for it to end.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace corvalith::test {

inline bool finishes_within(std::function<void()> work, std::chrono::seconds bound) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return finished.wait_for(bound) == std::future_status::ready;
}

}  // namespace corvalith::test
