// The program's command line: the options it takes and the environment it reads. The help
// text is the source of the README's table and of the man page (packaging/corvalith.1); a test
// holds the three together.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::app {

struct CommandLine {
  bool version = false;                 // --version: print the version and exit
  bool help = false;                    // -h, --help: print the help and exit
  std::optional<std::string> serve_ui;  // --serve-ui's address, already checked
};

// Reads every argument, touching nothing. An unknown option, a stray argument or a --serve-ui
// address that cannot be served gives the one-line error (without the program's name).
Result<CommandLine> read_command_line(int argc, char** argv);

// The synopsis, printed after a command-line error.
std::string_view usage_text();
// What --help prints: the synopsis, one line for each option, one for each variable read.
std::string help_text();

}  // namespace corvalith::app
