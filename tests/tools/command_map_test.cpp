/*
 * Checks the TypeScript map rendered from a command table, and the comparison that reports where
 * another text departs from it. The tests share kTable and kEvents, whose answers lead to the
 * sample records described by the record_of overloads. Those descriptions decide both the declared
 * keys and what rec::write puts out, and one test holds the two against each other. The difference
 * tests compare a fresh rendering with one from an altered table or with edited text, so they
 * depend on the exact line layout.
 */
#include "command_map/command_map.h"

#include <gtest/gtest.h>

#include "core/record.h"

namespace corvalith::tools {
namespace {

using lib::answers;
using lib::ArgType;
using lib::CommandEntry;
using lib::HandTyped;
using lib::Kind;

enum class Side { Left, Right };

struct Part {
  std::string label;
};
// The pointer only selects the overload and is never read. The static keeps the returned reference
// valid.
const rec::Record<Part>& record_of(const Part*) {
  static const rec::Record<Part> r("Part", {rec::required("label", &Part::label)});
  return r;
}

// One field of each mode, and the codecs that name other types.
struct Thing {
  std::string id;
  std::optional<uint32_t> size;
  std::optional<std::string> note;
  bool shown = true;
  std::string secret;
  Side side = Side::Left;
  std::vector<Part> parts;
  std::map<std::string, std::optional<Part>> spare;
  Json extra;
};
const rec::Record<Thing>& record_of(const Thing*) {
  // Field order here is the order expected in the declaration and in the written keys. The
  // read_only mode keeps secret out of both.
  static const rec::Record<Thing> r(
      "Thing", {
                   rec::required("id", &Thing::id),
                   rec::optional("size", &Thing::size),
                   rec::omitted("note", &Thing::note),
                   rec::defaulted("shown", &Thing::shown),
                   rec::read_only("secret", &Thing::secret, rec::Codec<std::string>{}),
                   rec::required("side", &Thing::side, rec::EnumCodec<Side>{{{"LEFT", Side::Left}, {"RIGHT", Side::Right}}}),
                   rec::required("parts", &Thing::parts),
                   rec::required("spare", &Thing::spare),
                   rec::required("extra", &Thing::extra),
               });
  return r;
}

// Another record that calls itself Part.
struct OtherPart {
  uint64_t n = 0;
};
// The clash is over the string "Part", not the C++ type. Neither shared table uses this record, so
// they stay free of clashes until a test adds it.
const rec::Record<OtherPart>& record_of(const OtherPart*) {
  static const rec::Record<OtherPart> r("Part", {rec::required("n", &OtherPart::n)});
  return r;
}

// Tests below address these entries by index, so a new or moved row changes what they edit. The
// third value of an argument marks it optional: profileId becomes "profileId?: string | null",
// while position stays required.
const std::vector<CommandEntry> kTable = {
    {"get_profiles", Kind::AtOnce, {}, answers<std::vector<Thing>>},
    {"save_settings", Kind::AtOnce, {{"settings", ArgType::Settings}}, answers<void>},
    {"get_game_log", Kind::AtOnce, {{"profileId", ArgType::Text, true}, {"position", ArgType::U64}}, HandTyped{"GameLogChunk"}},
    {"setup_bundled_java", Kind::Task, {{"forceRedownload", ArgType::Flag, true}}, answers<std::optional<std::string>>},
};
// Part is reached here directly and also through Thing, which puts the declared-once check to
// work.
const std::vector<lib::EventEntry> kEvents = {
    {"download-progress", answers<Part>},
    {"log://log", HandTyped{"LogRecord"}},
};

TEST(CommandMap, TypesEachCommandsKindArgumentsAndAnswer) {
  // NoArgs is imported whatever the table holds; Settings is not, because the renderer imports
  // argument types whose names end in "Arg". The hand-typed names come from a sorted set, hence
  // GameLogChunk before LogRecord.
  const std::string map = render_command_map(kTable, kEvents);
  // Only the types in use are imported: the interface's type check refuses unused ones.
  EXPECT_NE(map.find("import type { NoArgs } from './argTypes';\n"
                     "import type { GameLogChunk, LogRecord } from './resultTypes';\n"),
            std::string::npos)
      << map;
  // The last text is the whole event block, so an extra or reordered event fails it too.
  for (const char* line : {
           "  get_profiles: { kind: 'at-once'; args: NoArgs; result: Thing[] };\n",
           "  save_settings: { kind: 'at-once'; args: { settings: Settings }; result: null };\n",
           "  get_game_log: { kind: 'at-once'; args: { profileId?: string | null; position: number }; result: GameLogChunk };\n",
           "  setup_bundled_java: { kind: 'task'; args: { forceRedownload?: boolean | null }; result: string | null };\n",
           "export interface LauncherEventMap {\n  'download-progress': Part;\n  'log://log': LogRecord;\n}\n",
       })
    EXPECT_NE(map.find(line), std::string::npos) << line << map;
}

TEST(CommandMap, WritesEachRecordAsItsWriterWritesIt) {
  const std::string map = render_command_map(kTable, kEvents);
  // A record is declared once, after those it names; a key never written is not there, one
  // left out when absent is optional, one written as null says so.
  const std::string part = "export interface Part {\n  label: string;\n}\n";
  const std::string thing =
      "export interface Thing {\n"
      "  id: string;\n"
      "  size: number | null;\n"
      "  note?: string;\n"
      "  shown: boolean;\n"
      "  side: 'LEFT' | 'RIGHT';\n"
      "  parts: Part[];\n"
      "  spare: Record<string, Part | null>;\n"
      "  extra: unknown;\n"
      "}\n";
  const auto at_part = map.find(part), at_thing = map.find(thing);
  ASSERT_NE(at_part, std::string::npos) << map;
  ASSERT_NE(at_thing, std::string::npos) << map;
  EXPECT_LT(at_part, at_thing);
  EXPECT_EQ(map.find(part, at_part + 1), std::string::npos) << "declared twice";

  // The declaration follows the writer: what rec::write puts out has exactly these keys.
  Thing t;
  t.id = "a";
  // A value is set so that the key's absence comes from its mode and not from being empty. The
  // unset note is left out, while the unset size is still written, as null.
  t.secret = "kept in";
  const Json written = rec::write(t);
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  // The order counts as well, so this also relies on Json iterating in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "size", "shown", "side", "parts", "spare", "extra"}));
}

TEST(CommandMap, TwoRecordsOfOneNameAreRefused) {
  // Reaching the same record by two routes is no clash.
  EXPECT_TRUE(record_clashes(kTable, kEvents).empty());
  auto events = kEvents;
  events.push_back({"other", answers<std::vector<OtherPart>>});
  EXPECT_EQ(record_clashes(kTable, events), std::vector<std::string>{"Part"});
}

TEST(CommandMap, DifferencesNameTheCommand) {
  const std::string want = render_command_map(kTable, kEvents);
  EXPECT_TRUE(command_map_differences(want, want).empty());

  auto changed = kTable;
  // This edit must come before the erase, which moves get_game_log from index 2 to 1.
  changed[2].args[1].type = ArgType::Text;  // position sent as text
  changed.erase(changed.begin() + 1);       // save_settings unknown to the file
  changed.push_back({"kill_game", Kind::AtOnce, {}, answers<void>});
  const auto found = command_map_differences(want, render_command_map(changed, kEvents));
  // Missing and changed commands come first, in table order, then the extra ones. The changed
  // order adds no fourth finding, since it is reported only when nothing else was found among the
  // members.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].rfind("save_settings: in the table, missing from the file", 0), 0u) << found[0];
  EXPECT_EQ(found[1].rfind("get_game_log: the file has", 0), 0u) << found[1];
  EXPECT_NE(found[1].find("position: string"), std::string::npos) << found[1];
  EXPECT_EQ(found[2], "kill_game: in the file, not in the table");

  auto reordered = kTable;
  // Neither the records nor the imports depend on which of these two comes first, so order is the
  // sole difference.
  std::swap(reordered[0], reordered[3]);
  EXPECT_EQ(command_map_differences(want, render_command_map(reordered, kEvents)),
            std::vector<std::string>{"the commands are in another order than the table's"});
}

TEST(CommandMap, DifferencesNameARecordsKeyAndAnEvent) {
  const std::string want = render_command_map(kTable, kEvents);
  // A key renamed on one side, an answer's type changed, an event's payload changed.
  std::string stale = want;
  // Each count is the length of the text searched for, 16 characters here. Should the renderer
  // stop writing such a line, find gives npos and replace throws.
  stale.replace(stale.find("  label: string;"), 16, "  name: string;");
  stale.replace(stale.find("  size: number | null;"), 22, "  size: number;");
  stale.replace(stale.find("  'log://log': LogRecord;"), 25, "  'log://log': unknown;");
  const auto found = command_map_differences(want, stale);
  // Three edits give four findings, because the renamed key is both missing and extra. The import
  // line still names LogRecord, so the surrounding lines add none.
  EXPECT_EQ(found.size(), 4u);
  const auto has = [&](std::string_view start) {
    for (const auto& f : found)
      if (f.starts_with(start)) return true;
    return false;
  };
  // Record keys are reported as Record.key, events by their bare name without the quotes.
  EXPECT_TRUE(has("Part.label: in the table, missing from the file"));
  EXPECT_TRUE(has("Thing.size: the file has"));
  EXPECT_TRUE(has("log://log: the file has"));
  EXPECT_TRUE(has("Part.name: in the file, not in the table"));
}

}  // namespace
}  // namespace corvalith::tools
