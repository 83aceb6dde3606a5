// The interface's typed command map, written from the command table, and the comparison of
// a checked-in copy with it.
#pragma once

#include <string>
#include <vector>

#include "lib/command.h"

namespace corvalith::tools {

// The TypeScript module that types every command's arguments for the interface.
std::string render_command_map(const std::vector<lib::CommandEntry>& table);

// What separates `actual` (a checked-in copy) from `expected` (what the table gives), one
// finding a line, naming the commands concerned; empty when the two are the same.
std::vector<std::string> command_map_differences(const std::string& expected, const std::string& actual);

}  // namespace corvalith::tools
