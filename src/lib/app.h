// Start-up of the launcher process.
#pragma once

namespace corvalith::lib {

// The library entry: the whole start-up, then the event loop. Answers the exit code.
int app_run(int argc, char** argv);

}  // namespace corvalith::lib
