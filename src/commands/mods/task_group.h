// Jobs of one installation that run at the same time on the task pool: the look-ups of one
// round, and the mod files that download while the next round is looked up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime.h"

namespace corvalith::commands::mods {

// Jobs started on the task pool and waited for together. The group waits for its jobs when it
// ends, so a job may use what outlives the group. Not thread-safe itself: start and wait from
// the owning thread.
class TaskGroup {
 public:
  TaskGroup() : state_(std::make_shared<State>()) {}
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void start(std::function<void()> job) {
    {
      std::lock_guard lock(state_->mu);
      ++state_->running;
    }
    runtime::spawn([state = state_, job = std::move(job)] {
      // Counted down however the job ends: the pool catches what it throws.
      struct Done {
        State& s;
        ~Done() {
          std::lock_guard lock(s.mu);
          if (--s.running == 0) s.cv.notify_all();
        }
      } done{*state};
      job();
    });
  }

  // Until every job started so far has ended; the pool keeps its strength meanwhile.
  void wait() {
    std::unique_lock lock(state_->mu);
    if (state_->running == 0) return;
    runtime::WaitScope waiting;
    state_->cv.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;  // guarded by mu
  };
  std::shared_ptr<State> state_;
};

// Runs `job(i)` for every i below `n` at once (the last on this thread) and returns when all
// have ended.
inline void run_together(size_t n, const std::function<void(size_t)>& job) {
  if (n == 0) return;
  TaskGroup group;
  for (size_t i = 0; i + 1 < n; ++i) group.start([&job, i] { job(i); });
  job(n - 1);
  group.wait();
}

}  // namespace corvalith::commands::mods
