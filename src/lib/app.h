// Start-up of the launcher process.
#pragma once

#include <filesystem>

namespace corvalith::lib {

// The launcher folder's `logs` folder; builds the path only.
std::filesystem::path log_directory();

// The library entry: the whole start-up, then the event loop. Answers the exit code.
int app_run(int argc, char** argv);

}  // namespace corvalith::lib
