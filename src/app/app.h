// The program put together: the start-up (one program per data folder, the log, the
// registry of commands), then the window or the loopback transport.
#pragma once

namespace corvalith::app {

// The whole start-up, then the event loop. Answers the exit code.
int run(int argc, char** argv);

}  // namespace corvalith::app
