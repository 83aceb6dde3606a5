// Writes the interface's command map from the command table, or checks a checked-in copy:
//   corvalith_command_map --write FILE | --check FILE
#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "command_map.h"

// Exits with 2 for a bad command line, 1 for a name clash, a file error or a differing copy, and 0
// otherwise.
int main(int argc, char** argv) {
  using namespace corvalith;
  // Any other argument count leaves the mode empty, so the usage branch returns before argv[2] is
  // read.
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "--write" && mode != "--check") {
    std::cerr << "usage: corvalith_command_map --write FILE | --check FILE\n";
    return 2;
  }
  const std::string path = argv[2];
  // Runs ahead of both modes, so a clash ends --write before the existing file is truncated.
  if (const auto clashes = tools::record_clashes(lib::command_table(), lib::event_table()); !clashes.empty()) {
    for (const auto& c : clashes) std::cerr << "two records are named " << c << "\n";
    return 1;
  }
  const std::string expected = tools::render_command_map(lib::command_table(), lib::event_table());
  if (mode == "--write") {
    // Binary mode here and in the read below keeps line endings untranslated on Windows, so the
    // comparison sees the same bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << expected;
    // Closing flushes the buffer, so a late failure such as a full disk shows in the test below.
    out.close();
    if (!out) {
      std::cerr << "cannot write " << path << "\n";
      return 1;
    }
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return 1;
  }
  std::ostringstream text;
  // An empty file sets failbit on `text`, but its string is still empty and gets compared.
  text << in.rdbuf();
  const auto findings = tools::command_map_differences(expected, text.str());
  if (findings.empty()) return 0;
  std::cerr << path << " is not what the command table gives:\n";
  for (const auto& f : findings) std::cerr << "- " << f << "\n";
  std::cerr << "Run `cmake --build build --target command_map` and commit the file.\n";
  return 1;
}
