// The process-wide runtime: a task pool for commands that run as tasks, a blocking pool for
// name look-ups and similar calls, and an io_context for timers and sockets. Created on first
// use, lives until the process ends.
//
// No task starves the others by waiting. A task that must wait for a pause, a lock, another
// call's result or the network either leaves the pool while it waits (`after`, an asynchronous
// handler's reply, `SingleFlight`), or, in synchronous code that can only wait in place, waits
// inside a `WaitScope`: the pool (the task pool or the blocking pool) then starts a stand-in
// thread for as long as the wait lasts, so the tasks behind it keep the pool's full strength.
// Every network wait (HTTP transfers, name look-ups, the server ping's socket steps) is such a
// wait. A pool starts at most 256 stand-ins; past them a wait holds its thread.
#pragma once

#include <chrono>
#include <functional>

namespace asio {
class io_context;
}

namespace corvalith::runtime {

// Runs `fn` on the task pool; detached.
void spawn(std::function<void()> fn);
// Runs `fn` on the task pool once `delay` has passed; no thread is held meanwhile (a timer on
// the io_context).
void after(std::chrono::milliseconds delay, std::function<void()> fn);
// Runs `fn` on the blocking pool; detached.
void spawn_blocking(std::function<void()> fn);
// Runs `fn` on the blocking pool after every earlier spawn_serial task has ended: one lane
// whose work runs one at a time, in the order it came (a wait in it holds the lane).
void spawn_serial(std::function<void()> fn);
// Runs `fn` on the runtime's io thread, in the order posted. For short work that must not
// wait behind blocked tasks (handing a log line to the interface); `fn` must never block.
void spawn_short(std::function<void()> fn);
// Timers and sockets run here; serviced by runtime threads.
asio::io_context& io();
// Creates the pools now, on the calling thread, so that the first task does not wait for them.
void warm_up();

// Marks the calling thread as waiting (a sleep, a condition variable, a future, the network)
// for its lifetime. On a thread of the task pool or the blocking pool that pool keeps as many
// threads free for other work as it had before the wait; elsewhere it does nothing. Nests;
// not movable.
class WaitScope {
 public:
  WaitScope();
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  bool counted_;
};

// A pool's threads, for tests: its strength, all that are alive and those inside a WaitScope.
struct PoolCounts {
  size_t size = 0;     // the pool's strength
  size_t threads = 0;  // alive
  size_t waiting = 0;  // inside a WaitScope
};
PoolCounts task_pool_counts();
PoolCounts blocking_pool_counts();

}  // namespace corvalith::runtime
