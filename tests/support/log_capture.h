// Records every log line while alive, for tests that check what was logged.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace corvalith::test {

// Hands a Recorder to the logger as a sink and answers queries from the lines it has stored.
// Logger and capture share the sink, and its mutex allows reading while other threads log. The
// destructor calls clear_sinks() rather than removing this one sink.
class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() : sink_(std::make_shared<Recorder>()) {
    log::set_max_level(log::Level::Debug);
    log::add_sink(sink_);
  }
  ~LogCapture() { log::clear_sinks(); }

  std::vector<Line> lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }
  // Messages that contain `part`, in order.
  std::vector<std::string> matching(std::string_view part) const {
    std::vector<std::string> out;
    // lines() returns a copy, so the search runs without holding the lock.
    for (const auto& l : lines())
      if (l.message.find(part) != std::string::npos) out.push_back(l.message);
    return out;
  }
  bool has(std::string_view part) const { return !matching(part).empty(); }

 private:
  struct Recorder : log::Sink {
    mutable std::mutex mu;
    std::vector<Line> lines;
    void write(const log::Record& r, const std::string&) override {
      std::lock_guard lock(mu);
      // Stored as strings, so that a Line keeps its text after write() returns.
      lines.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
  };
  std::shared_ptr<Recorder> sink_;
};

}  // namespace corvalith::test
