/*
 * Checks the command registry from two sides: that the table of commands and the bound handlers
 * agree, and that the built-in commands answer from state shared by the whole process. The second
 * test changes that state directly, then compares the JSON the dispatcher returns.
 */
#include "app/bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/hardware/hardware.h"
#include "commands/launcher/game_state.h"
#include "core/json.h"
#include "lib/command.h"
#include "support/dispatch.h"

namespace corvalith::app {
namespace {

// One handler of the three kinds is enough. Names are collected first, so a failure lists all the
// gaps together.
TEST(Bindings, EveryCommandOfTheTableHasAHandler) {
  const lib::Registry& r = registry();
  std::vector<std::string> unbound;
  for (const auto& entry : lib::command_table())
    if (!r.handler(entry.name) && !r.text_handler(entry.name) && !r.async_handler(entry.name))
      unbound.emplace_back(entry.name);
  EXPECT_TRUE(unbound.empty()) << "unbound: " << ::testing::PrintToString(unbound);
}

TEST(BuiltinCommands, AnswerFromProcessWideState) {
  lib::Registry r;
  bind_builtin(r);
  EXPECT_EQ(test::call(r, "get_download_progress", std::string("{}")).json,
            R"({"status":"idle","current":0,"total":0,"file_name":"","percentage":0.0})");

  auto& flag = commands::launcher::game_running_flag();
  // The flag belongs to the process, so its value is kept and put back for later tests.
  const bool before = flag.load();
  flag = true;
  EXPECT_EQ(test::call(r, "is_game_running", std::string("{}")).json, "true");
  flag = false;
  EXPECT_EQ(test::call(r, "is_game_running", std::string("{}")).json, "false");
  flag = before;

  test::Answer mem = test::call(r, "get_total_memory_mb", std::string("{}"));
  ASSERT_TRUE(mem.ok);
  EXPECT_GT(std::stoull(mem.json), 0u);

  // Null until the start-up job has stored its snapshot, the snapshot after that.
  if (!commands::hardware::snapshot()) {
    EXPECT_EQ(test::call(r, "get_hardware_metadata", std::string("{}")).json, "null");
    commands::hardware::HardwareInfo h;
    h.cpu_logical_cores = 8;
    h.disk_total_gb = 100.5;
    commands::hardware::store_snapshot(h);
  }
  // Holds on both paths, since a snapshot exists by now.
  EXPECT_EQ(test::call(r, "get_hardware_metadata", std::string("{}")).json,
            to_compact(commands::hardware::to_command_json(*commands::hardware::snapshot())));
}

}  // namespace
}  // namespace corvalith::app
