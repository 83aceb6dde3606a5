#include "core/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <thread>

#include "core/log.h"

namespace corvalith::runtime {

namespace {

// Tasks may block (a command waiting on a download), so the pool is never smaller than four.
size_t task_threads() { return std::max<size_t>(4, std::thread::hardware_concurrency()); }
constexpr size_t kBlockingThreads = 16;

struct Runtime {
  asio::thread_pool tasks{task_threads()};
  asio::thread_pool blocking{kBlockingThreads};
  asio::strand<asio::thread_pool::executor_type> serial{blocking.get_executor()};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread io_thread{[this] { io.run(); }};
};

// Lives until the process ends: never destroyed, so no task outlives its pool at exit.
Runtime& rt() {
  static Runtime* r = new Runtime();
  return *r;
}

// A task that throws must not take its pool thread (or the process) down with it. Command
// tasks answer their call themselves before this (see the dispatcher); here it is only told.
std::function<void()> guarded(std::function<void()> fn) {
  return [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log::error("corvalith_lib::runtime", "A task ended with an exception: {}", e.what());
    } catch (...) {
      log::error("corvalith_lib::runtime", "A task ended with an unknown exception");
    }
  };
}

}  // namespace

void spawn(std::function<void()> fn) { asio::post(rt().tasks, guarded(std::move(fn))); }

void spawn_blocking(std::function<void()> fn) { asio::post(rt().blocking, guarded(std::move(fn))); }

void spawn_serial(std::function<void()> fn) { asio::post(rt().serial, guarded(std::move(fn))); }

void spawn_short(std::function<void()> fn) { asio::post(rt().io, guarded(std::move(fn))); }

asio::io_context& io() { return rt().io; }

void warm_up() { (void)rt(); }

}  // namespace corvalith::runtime
