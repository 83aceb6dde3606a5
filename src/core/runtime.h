// The process-wide runtime: a task pool for commands that run as tasks (a task may block),
// a blocking pool for name look-ups and similar calls, and an io_context for timers and
// sockets. Created on first use, lives until the process ends.
#pragma once

#include <functional>

namespace asio {
class io_context;
}

namespace corvalith::runtime {

// Runs `fn` on the task pool; detached.
void spawn(std::function<void()> fn);
// Runs `fn` on the blocking pool; detached.
void spawn_blocking(std::function<void()> fn);
// Runs `fn` on the blocking pool after every earlier spawn_serial task has ended: one lane
// whose work runs one at a time, in the order it came.
void spawn_serial(std::function<void()> fn);
// Runs `fn` on the runtime's io thread, in the order posted. For short work that must not
// wait behind blocked tasks (handing a log line to the interface); `fn` must never block.
void spawn_short(std::function<void()> fn);
// Timers and sockets run here; serviced by runtime threads.
asio::io_context& io();
// Creates the pools now, on the calling thread, so that the first task does not wait for them.
void warm_up();

}  // namespace corvalith::runtime
