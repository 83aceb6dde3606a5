// Work over many independent items (files to stat or hash) spread over a few threads of
// its own. Small lists stay on the calling thread: starting threads costs more than they save.
#pragma once

#include <cstddef>
#include <functional>

namespace corvalith::spread {

// Calls fn(i) once for every i in [0, n), from the calling thread and up to `threads` - 1
// helpers (0: a few, by the machine's cores), each taking the next `chunk` indices in turn.
// Returns when every call has returned. fn must not throw.
void for_each_index(size_t n, const std::function<void(size_t)>& fn, size_t chunk = 64, unsigned threads = 0);

}  // namespace corvalith::spread
