#include "command_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "core/record.h"

namespace corvalith::tools {
namespace {

using lib::ArgType;

// The two records are the ones the map declares (the commands that read them answer them too);
// the other records and lists are typed by the interface's own declarations
// (ui/src/bridge/argTypes.ts), which name nothing of the map.
std::string_view ts_type(ArgType t) {
  switch (t) {
    case ArgType::Text: return "string";
    case ArgType::Flag: return "boolean";
    case ArgType::U16:
    case ArgType::U32:
    case ArgType::U64: return "number";
    case ArgType::Settings: return "Settings";
    case ArgType::AccountsData: return "AccountsData";
    case ArgType::AccountType: return "AccountTypeArg";
    case ArgType::FileFilters: return "FileFiltersArg";
    case ArgType::PartnerServers: return "PartnerServersArg";
    case ArgType::JsonValue: return "JsonValueArg";
  }
  return "never";
}

bool imported(std::string_view type) { return type.ends_with("Arg"); }

// A hand-kept type names its interface declarations; the rest of its text is TypeScript's.
void hand_names(std::string_view text, std::set<std::string>& out) {
  static const std::set<std::string_view> builtin = {"Record", "string", "number", "boolean", "null", "unknown"};
  size_t i = 0;
  while (i < text.size()) {
    if (std::isalpha(static_cast<unsigned char>(text[i]))) {
      size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      std::string_view word = text.substr(i, j - i);
      if (!builtin.count(word)) out.insert(std::string(word));
      i = j;
    } else {
      ++i;
    }
  }
}

std::string type_text(const lib::ResultSpec& r, rec::Schema& schema, std::set<std::string>& hand) {
  if (r.type) return r.type(schema);
  hand_names(r.hand, hand);
  return std::string(r.hand);
}

std::string entry_line(const lib::CommandEntry& e, const std::string& result) {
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
  return fmt::format("  {}: {{ kind: '{}'; args: {}; result: {} }};", e.name,
                     e.kind == lib::Kind::Task ? "task" : "at-once", args, result);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A member's line starts with two spaces and its name (a word, or a quoted event name)
// before the colon.
std::string member_of(const std::string& line) {
  if (!line.starts_with("  ") || line.size() < 3 || line[2] == ' ') return {};
  if (line[2] == '\'') {
    const auto close = line.find('\'', 3);
    return close == std::string::npos ? std::string{} : line.substr(3, close - 3);
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return {};
  std::string name = line.substr(2, colon - 2);
  if (name.ends_with("?")) name.pop_back();
  const bool word = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return word ? name : std::string{};
}

// Each member under the name findings give it: a command or event by its own name, a
// record's key as Record.key.
struct Members {
  std::map<std::string, std::string> line;
  std::vector<std::string> order, rest;
};

Members members_of(const std::string& text) {
  Members m;
  std::string block;
  for (const auto& l : lines_of(text)) {
    if (l.starts_with("export interface ")) {
      block = l.substr(17, l.find_first_of(" {", 17) - 17);
      m.rest.push_back(l);
      continue;
    }
    if (l == "}") block.clear();
    const std::string n = block.empty() ? std::string{} : member_of(l);
    if (n.empty()) {
      m.rest.push_back(l);
      continue;
    }
    const bool table = block == "LauncherCommandMap" || block == "LauncherEventMap";
    const std::string key = table ? n : block + "." + n;
    m.line[key] = l;
    m.order.push_back(key);
  }
  return m;
}

}  // namespace

std::string render_command_map(const std::vector<lib::CommandEntry>& table,
                               const std::vector<lib::EventEntry>& events) {
  std::set<std::string_view> imports = {"NoArgs"};
  for (const auto& e : table)
    for (const auto& a : e.args)
      if (imported(ts_type(a.type))) imports.insert(ts_type(a.type));
  std::string names;
  for (auto n : imports) names += fmt::format("{}{}", names.empty() ? "" : ", ", n);

  rec::Schema schema;
  std::set<std::string> hand;
  std::string commands, payloads;
  for (const auto& e : table) commands += entry_line(e, type_text(e.result, schema, hand)) + "\n";
  for (const auto& e : events)
    payloads += fmt::format("  '{}': {};\n", e.name, type_text(e.payload, schema, hand));

  std::string out =
      "// Written from the command table (src/app/command_table.cpp) by tools/command_map: do not edit.\n"
      "// After changing the table, run `cmake --build build --target command_map`.\n";
  out += fmt::format("import type {{ {} }} from './argTypes';\n", names);
  if (!hand.empty()) {
    std::string h;
    for (const auto& n : hand) h += fmt::format("{}{}", h.empty() ? "" : ", ", n);
    out += fmt::format("import type {{ {} }} from './resultTypes';\n", h);
  }
  out += "\n// The records the commands answer and the events carry, as their writers write them: a key\n"
         "// left out when absent is optional, one written as null says so.\n";
  for (const auto& d : schema.declarations()) out += "\n" + d;
  for (const auto& c : schema.clashes()) out += fmt::format("\n// two records are named {}\n", c);
  out +=
      "\n/** Every launcher command: how it runs, the arguments it reads (an optional one may be\n"
      " * absent or null) and what it answers. */\n"
      "export interface LauncherCommandMap {\n";
  out += commands;
  out += "}\n\n/** What the backend sends the page unasked: each event's payload. */\n"
         "export interface LauncherEventMap {\n";
  out += payloads;
  out += "}\n";
  return out;
}

std::vector<std::string> record_clashes(const std::vector<lib::CommandEntry>& table,
                                        const std::vector<lib::EventEntry>& events) {
  rec::Schema schema;
  std::set<std::string> hand;
  for (const auto& e : table) type_text(e.result, schema, hand);
  for (const auto& e : events) type_text(e.payload, schema, hand);
  std::set<std::string> once(schema.clashes().begin(), schema.clashes().end());
  return {once.begin(), once.end()};
}

std::vector<std::string> command_map_differences(const std::string& expected, const std::string& actual) {
  std::vector<std::string> findings;
  if (expected == actual) return findings;
  const Members want = members_of(expected), have = members_of(actual);
  for (const auto& n : want.order) {
    auto it = have.line.find(n);
    if (it == have.line.end())
      findings.push_back(fmt::format("{}: in the table, missing from the file", n));
    else if (it->second != want.line.at(n))
      findings.push_back(fmt::format("{}: the file has\n{}\n  the table gives\n{}", n, it->second, want.line.at(n)));
  }
  for (const auto& n : have.order)
    if (!want.line.count(n)) findings.push_back(fmt::format("{}: in the file, not in the table", n));
  if (findings.empty() && want.order != have.order)
    findings.push_back("the commands are in another order than the table's");
  if (want.rest != have.rest) {
    // The first line outside the members that differs.
    size_t i = 0;
    while (i < want.rest.size() && i < have.rest.size() && want.rest[i] == have.rest[i]) ++i;
    findings.push_back(fmt::format("the lines around the commands differ: the file has \"{}\", the table gives \"{}\"",
                                   i < have.rest.size() ? have.rest[i] : "(end)",
                                   i < want.rest.size() ? want.rest[i] : "(end)"));
  }
  return findings;
}

}  // namespace corvalith::tools
