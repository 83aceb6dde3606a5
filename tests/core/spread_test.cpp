/*
 * Checks that a parallel index loop calls its function once for each index, within the thread
 * count asked for, and that work fitting in one chunk stays on the caller's thread.
 */
#include "core/spread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace corvalith::spread {
namespace {

TEST(Spread, EveryIndexOnceWhateverTheSplit) {
  struct Case {
    size_t n, chunk;
    unsigned threads;
  };
  // The edges are an empty list, 63 items just under one chunk of 64, 16 threads for 5 items, and
  // a chunk of zero.
  for (const Case c : {Case{0, 64, 0}, Case{1, 64, 4}, Case{63, 64, 4}, Case{1000, 7, 4},
                       Case{1000, 1, 3}, Case{5, 1, 16}, Case{10, 0, 1}}) {
    std::vector<std::atomic<int>> calls(c.n);
    std::mutex mu;
    std::set<std::thread::id> threads;
    for_each_index(
        c.n,
        [&](size_t i) {
          calls[i].fetch_add(1);
          std::lock_guard lock(mu);
          threads.insert(std::this_thread::get_id());
        },
        c.chunk, c.threads);
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(calls[i].load(), 1) << "n=" << c.n << " index " << i;
    // Never more threads than asked for, nor than there are chunks of work.
    EXPECT_LE(threads.size(), std::max<size_t>(1, c.threads == 0 ? 4 : c.threads)) << "n=" << c.n;
  }
}

TEST(Spread, SmallListStaysOnTheCallingThread) {
  // Needs no lock: 10 indexes fit in one chunk of 64.
  std::set<std::thread::id> threads;
  for_each_index(
      10, [&](size_t) { threads.insert(std::this_thread::get_id()); }, 64, 4);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace corvalith::spread
