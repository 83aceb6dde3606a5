#include "command_map/command_map.h"

#include <gtest/gtest.h>

namespace corvalith::tools {
namespace {

using lib::ArgType;
using lib::CommandEntry;
using lib::Kind;

const std::vector<CommandEntry> kTable = {
    {"get_profiles", Kind::AtOnce, {}},
    {"save_settings", Kind::AtOnce, {{"settings", ArgType::Settings}}},
    {"get_game_log", Kind::AtOnce, {{"profileId", ArgType::Text, true}, {"position", ArgType::U64}}},
    {"setup_bundled_java", Kind::Task, {{"forceRedownload", ArgType::Flag, true}}},
};

TEST(CommandMap, TypesEachCommandsKindAndArguments) {
  const std::string map = render_command_map(kTable);
  // Only the record types in use are imported: the interface's type check refuses unused ones.
  EXPECT_NE(map.find("import type { NoArgs, SettingsArg } from './argTypes';\n"), std::string::npos) << map;
  for (const char* line : {
           "  get_profiles: { kind: 'at-once'; args: NoArgs };\n",
           "  save_settings: { kind: 'at-once'; args: { settings: SettingsArg } };\n",
           "  get_game_log: { kind: 'at-once'; args: { profileId?: string | null; position: number } };\n",
           "  setup_bundled_java: { kind: 'task'; args: { forceRedownload?: boolean | null } };\n",
       })
    EXPECT_NE(map.find(line), std::string::npos) << line << map;
}

TEST(CommandMap, DifferencesNameTheCommand) {
  const std::string want = render_command_map(kTable);
  EXPECT_TRUE(command_map_differences(want, want).empty());

  auto changed = kTable;
  changed[2].args[1].type = ArgType::Text;  // position sent as text
  changed.erase(changed.begin() + 1);       // save_settings unknown to the file
  changed.push_back({"kill_game", Kind::AtOnce, {}});
  const auto found = command_map_differences(want, render_command_map(changed));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].rfind("save_settings: in the table, missing from the file", 0), 0u) << found[0];
  EXPECT_EQ(found[1].rfind("get_game_log: the file has", 0), 0u) << found[1];
  EXPECT_NE(found[1].find("position: string"), std::string::npos) << found[1];
  EXPECT_EQ(found[2], "kill_game: in the file, not in the table");
  // No settings record in the stale copy: its import line differs too.
  EXPECT_NE(found[3].find("the lines around the commands differ"), std::string::npos) << found[3];

  auto reordered = kTable;
  std::swap(reordered[0], reordered[3]);
  EXPECT_EQ(command_map_differences(want, render_command_map(reordered)),
            std::vector<std::string>{"the commands are in another order than the table's"});
}

}  // namespace
}  // namespace corvalith::tools
