// The program put together: the start-up (one program per data folder, the log, the
// registry of commands), then the window or the loopback transport.
#pragma once

#include <cstdint>
#include <string>

#include "core/record_fwd.h"

namespace corvalith::app {

// Each line of the program's log as the page's copy receives it (the event log://log).
struct LogRecord {
  std::string message;
  int32_t level = 0;
};
const rec::Record<LogRecord>& record_of(const LogRecord*);

// The whole start-up, then the event loop. Answers the exit code.
int run(int argc, char** argv);

}  // namespace corvalith::app
