/*
 * Shares out index ranges through one atomic counter: the caller and its helper threads each claim
 * the next chunk until the counter reaches `n`.
 */
#include "core/spread.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace corvalith::spread {

void for_each_index(size_t n, const std::function<void(size_t)>& fn, size_t chunk, unsigned threads) {
  chunk = std::max<size_t>(chunk, 1);
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  const size_t chunks = (n + chunk - 1) / chunk;
  // The caller counts as one thread: 130 items in chunks of 64 make 3 chunks, so 4 threads give 2
  // helpers.
  const unsigned helpers = static_cast<unsigned>(std::min<size_t>(threads, chunks)) - (chunks > 0 ? 1 : 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t begin; (begin = next.fetch_add(chunk)) < n;) {
      const size_t end = std::min(n, begin + chunk);
      for (size_t i = begin; i < end; ++i) fn(i);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads: the others and the caller share the work
    }
  }
  work();
  // The helpers use this frame's locals by reference, so they must end before it returns.
  for (auto& t : pool) t.join();
}

}  // namespace corvalith::spread
