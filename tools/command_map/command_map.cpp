#include "command_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace corvalith::tools {
namespace {

using lib::ArgType;

// Records and lists are typed by the interface's own declarations (ui/src/bridge/argTypes.ts).
std::string_view ts_type(ArgType t) {
  switch (t) {
    case ArgType::Text: return "string";
    case ArgType::Flag: return "boolean";
    case ArgType::U16:
    case ArgType::U32:
    case ArgType::U64: return "number";
    case ArgType::Settings: return "SettingsArg";
    case ArgType::AccountsData: return "AccountsDataArg";
    case ArgType::AccountType: return "AccountTypeArg";
    case ArgType::FileFilters: return "FileFiltersArg";
    case ArgType::PartnerServers: return "PartnerServersArg";
    case ArgType::JsonValue: return "JsonValueArg";
  }
  return "never";
}

bool imported(std::string_view type) { return type.ends_with("Arg"); }

std::string entry_line(const lib::CommandEntry& e) {
  std::string args;
  if (e.args.empty()) {
    args = "NoArgs";
  } else {
    args = "{ ";
    for (size_t i = 0; i < e.args.size(); ++i) {
      const lib::ArgSpec& a = e.args[i];
      if (i) args += "; ";
      // The dispatcher takes null for an optional argument as its absence.
      args += a.optional ? fmt::format("{}?: {} | null", a.key, ts_type(a.type))
                         : fmt::format("{}: {}", a.key, ts_type(a.type));
    }
    args += " }";
  }
  return fmt::format("  {}: {{ kind: '{}'; args: {} }};", e.name,
                     e.kind == lib::Kind::Task ? "task" : "at-once", args);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A command's line starts with two spaces and its name before the colon.
std::string command_of(const std::string& line) {
  if (!line.starts_with("  ") || line.size() < 3 || line[2] == ' ') return {};
  const auto colon = line.find(':');
  if (colon == std::string::npos) return {};
  std::string name = line.substr(2, colon - 2);
  const bool word = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  return word ? name : std::string{};
}

}  // namespace

std::string render_command_map(const std::vector<lib::CommandEntry>& table) {
  std::set<std::string_view> imports = {"NoArgs"};
  for (const auto& e : table)
    for (const auto& a : e.args)
      if (imported(ts_type(a.type))) imports.insert(ts_type(a.type));
  std::string names;
  for (auto n : imports) names += fmt::format("{}{}", names.empty() ? "" : ", ", n);

  std::string out =
      "// Written from the command table (src/lib/command_table.cpp) by tools/command_map: do not edit.\n"
      "// After changing the table, run `cmake --build build --target command_map`.\n";
  out += fmt::format("import type {{ {} }} from './argTypes';\n\n", names);
  out +=
      "/** Every launcher command: how it runs and the arguments it reads (an optional one may be\n"
      " * absent or null). */\n"
      "export interface LauncherCommandMap {\n";
  for (const auto& e : table) out += entry_line(e) + "\n";
  out += "}\n";
  return out;
}

std::vector<std::string> command_map_differences(const std::string& expected, const std::string& actual) {
  std::vector<std::string> findings;
  if (expected == actual) return findings;
  const auto want = lines_of(expected), have = lines_of(actual);
  std::map<std::string, std::string> want_cmd, have_cmd;
  std::vector<std::string> want_order, have_order, want_rest, have_rest;
  for (const auto& l : want) {
    if (auto n = command_of(l); !n.empty()) want_cmd[n] = l, want_order.push_back(n);
    else want_rest.push_back(l);
  }
  for (const auto& l : have) {
    if (auto n = command_of(l); !n.empty()) have_cmd[n] = l, have_order.push_back(n);
    else have_rest.push_back(l);
  }
  for (const auto& n : want_order) {
    auto it = have_cmd.find(n);
    if (it == have_cmd.end())
      findings.push_back(fmt::format("{}: in the table, missing from the file", n));
    else if (it->second != want_cmd[n])
      findings.push_back(fmt::format("{}: the file has\n{}\n  the table gives\n{}", n, it->second, want_cmd[n]));
  }
  for (const auto& n : have_order)
    if (!want_cmd.count(n)) findings.push_back(fmt::format("{}: in the file, not in the table", n));
  if (findings.empty() && want_order != have_order)
    findings.push_back("the commands are in another order than the table's");
  if (want_rest != have_rest) {
    // The first line outside the commands that differs.
    size_t i = 0;
    while (i < want_rest.size() && i < have_rest.size() && want_rest[i] == have_rest[i]) ++i;
    findings.push_back(fmt::format("the lines around the commands differ: the file has \"{}\", the table gives \"{}\"",
                                   i < have_rest.size() ? have_rest[i] : "(end)",
                                   i < want_rest.size() ? want_rest[i] : "(end)"));
  }
  return findings;
}

}  // namespace corvalith::tools
