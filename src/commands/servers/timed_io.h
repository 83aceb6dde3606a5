// Blocking socket steps with a time limit. Each step is started asynchronously on a private
// io_context that only the calling thread runs, and cancelled when the limit passes, so a
// peer that never answers costs at most the limit.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <optional>

namespace corvalith::commands::servers {

// Runs `start(handler)`, where the step calls handler(error_code, bytes), for at most
// `limit`. Answers the step's error, or asio::error::timed_out when the limit passed first.
template <class Socket, class Start>
asio::error_code run_timed(asio::io_context& io, Socket& socket, std::chrono::steady_clock::duration limit, Start start,
                           size_t* bytes = nullptr) {
  std::optional<asio::error_code> result;
  size_t count = 0;
  start([&result, &count](const asio::error_code& ec, size_t n) {
    result = ec;
    count = n;
  });
  io.restart();
  io.run_for(limit);
  if (!result) {
    asio::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();  // the cancelled step's handler
    if (!result || *result == asio::error::operation_aborted) result = asio::error::timed_out;
  }
  if (bytes) *bytes = count;
  return *result;
}

}  // namespace corvalith::commands::servers
