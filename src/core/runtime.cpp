#include "core/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace corvalith::runtime {

namespace {

size_t task_threads() { return std::max<size_t>(4, std::thread::hardware_concurrency()); }
constexpr size_t kBlockingThreads = 16;
// Stand-ins a pool starts for its waiting threads at most: past them a wait holds its thread,
// rather than the process making threads without end for callers that never stop coming.
constexpr size_t kMaxStandIns = 256;

// A task that throws must not take its pool thread (or the process) down with it. Command
// tasks answer their call themselves before this (see the dispatcher); here it is only told.
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::error("corvalith_lib::runtime", "A task ended with an exception: {}", e.what());
  } catch (...) {
    log::error("corvalith_lib::runtime", "A task ended with an unknown exception");
  }
}

std::function<void()> guarded(std::function<void()> fn) {
  return [fn = std::move(fn)] { run_guarded(fn); };
}

// A pool: `size_` threads take tasks; a thread inside a WaitScope does not count, and a
// stand-in is started in its place, up to kMaxStandIns of them. Threads beyond the strength
// retire when they next look for work.
class TaskPool {
 public:
  explicit TaskPool(size_t size) : size_(size) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < size_; ++i) start_thread();
  }

  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    if (idle_ > 0) cv_.notify_one();
    fill();
  }

  void begin_wait() {
    std::lock_guard lock(mu_);
    ++waiting_;
    fill();
  }

  void end_wait() {
    std::lock_guard lock(mu_);
    --waiting_;
    if (free_threads() > size_ && idle_ > 0) cv_.notify_one();
  }

  PoolCounts counts() {
    std::lock_guard lock(mu_);
    return {size_, threads_, waiting_};
  }

  static thread_local TaskPool* current;

 private:
  size_t free_threads() const { return threads_ - waiting_; }  // mu_ held

  // Work that no idle thread will take while the pool is below its strength gets a thread.
  void fill() {  // mu_ held
    if (queue_.size() > idle_ && free_threads() < size_ && threads_ < size_ + kMaxStandIns) start_thread();
  }

  // A thread the system refuses leaves the pool as it is: the work waits for a free thread.
  void start_thread() {  // mu_ held
    try {
      std::thread([this] { work(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
    }
  }

  void work() {
    current = this;
    std::unique_lock lock(mu_);
    while (true) {
      if (free_threads() > size_) break;
      if (queue_.empty()) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
        continue;
      }
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(fn);
      fn = nullptr;  // the task's captures go before the lock is taken again
      lock.lock();
    }
    --threads_;
  }

  const size_t size_;
  std::mutex mu_;
  std::condition_variable cv_;               // work or a surplus to retire; guarded by mu_
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  size_t threads_ = 0;                       // guarded by mu_
  size_t idle_ = 0;                          // guarded by mu_: waiting for work
  size_t waiting_ = 0;                       // guarded by mu_: inside a WaitScope
};

thread_local TaskPool* TaskPool::current = nullptr;

// Work that runs one at a time in the order it came, on a pool's threads.
class SerialLane {
 public:
  explicit SerialLane(TaskPool& pool) : pool_(pool) {}

  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    if (draining_) return;
    draining_ = true;
    pool_.post([this] { drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      run_guarded(fn);
    }
  }

  TaskPool& pool_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool draining_ = false;                    // guarded by mu_: a pool task runs the queue
};

struct Runtime {
  TaskPool tasks{task_threads()};
  TaskPool blocking{kBlockingThreads};
  SerialLane serial{blocking};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread io_thread{[this] { io.run(); }};
};

// Lives until the process ends: never destroyed, so no task outlives its pool at exit.
Runtime& rt() {
  static Runtime* r = new Runtime();
  return *r;
}

}  // namespace

void spawn(std::function<void()> fn) { rt().tasks.post(std::move(fn)); }

void after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(rt().io, std::max(delay, std::chrono::milliseconds(0)));
  timer->async_wait([timer, fn = std::move(fn)](const std::error_code&) mutable { spawn(std::move(fn)); });
}

void spawn_blocking(std::function<void()> fn) { rt().blocking.post(std::move(fn)); }

void spawn_serial(std::function<void()> fn) { rt().serial.post(std::move(fn)); }

void spawn_short(std::function<void()> fn) { asio::post(rt().io, guarded(std::move(fn))); }

asio::io_context& io() { return rt().io; }

void warm_up() { (void)rt(); }

namespace {
thread_local int g_wait_depth = 0;  // WaitScopes open on this thread; only the outermost counts
}

WaitScope::WaitScope() : counted_(TaskPool::current != nullptr && g_wait_depth++ == 0) {
  if (counted_) TaskPool::current->begin_wait();
}

WaitScope::~WaitScope() {
  if (TaskPool::current != nullptr) --g_wait_depth;
  if (counted_) TaskPool::current->end_wait();
}

PoolCounts task_pool_counts() { return rt().tasks.counts(); }
PoolCounts blocking_pool_counts() { return rt().blocking.counts(); }

}  // namespace corvalith::runtime
