// One run per key at a time, shared by every caller that asks while it runs: the first caller
// starts the work, later callers join it, and each gets the one result. Nobody waits on a lock
// or holds a thread for it; the result comes through the caller's callback.
//
// Thread-safe. Callbacks run on the thread that finishes the work, outside the lock, in the
// order the callers came. A run that has finished is forgotten: the next caller starts anew.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace corvalith {

template <class Key, class Value>
class SingleFlight {
 public:
  using Callback = std::function<void(const Value&)>;
  using Finish = std::function<void(Value)>;

  // Joins the run of `key`, or starts one by calling `start(finish)` on this thread; `finish`
  // must be called exactly once, from any thread. Answers whether this call started the run.
  bool run(const Key& key, Callback on_result, const std::function<void(Finish)>& start) {
    {
      std::lock_guard lock(mu_);
      auto [it, fresh] = waiting_.try_emplace(key);
      it->second.push_back(std::move(on_result));
      if (!fresh) return false;
    }
    start([this, key](Value value) {
      std::vector<Callback> callers;
      {
        std::lock_guard lock(mu_);
        auto it = waiting_.find(key);
        if (it == waiting_.end()) return;
        callers = std::move(it->second);
        waiting_.erase(it);
      }
      for (auto& c : callers) c(value);
    });
    return true;
  }

  // Callers of runs that have not finished yet.
  size_t waiting(const Key& key) const {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(key);
    return it == waiting_.end() ? 0 : it->second.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<Key, std::vector<Callback>> waiting_;  // guarded by mu_
};

}  // namespace corvalith
