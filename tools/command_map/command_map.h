// The interface's typed command map, written from the command table, and the comparison of
// a checked-in copy with it.
#pragma once

#include <string>
#include <vector>

#include "lib/command.h"

namespace corvalith::tools {

// The TypeScript module that types every command's arguments and answer, every event's
// payload and the records they name, for the interface.
std::string render_command_map(const std::vector<lib::CommandEntry>& table,
                               const std::vector<lib::EventEntry>& events = {});
// Record names that two different records share: the interface could not tell them apart.
std::vector<std::string> record_clashes(const std::vector<lib::CommandEntry>& table,
                                        const std::vector<lib::EventEntry>& events);

// What separates `actual` (a checked-in copy) from `expected` (what the table gives), one
// finding a line, naming the commands, events and record keys (Record.key) concerned; empty
// when the two are the same.
std::vector<std::string> command_map_differences(const std::string& expected, const std::string& actual);

}  // namespace corvalith::tools
