#include "commands/launcher/game_output.h"

#include <gtest/gtest.h>

#include "launch_fixtures.h"

namespace corvalith::commands::launcher {
namespace {

namespace stdfs = std::filesystem;

// The output of a run stays bounded to its newest bytes while its offsets count them all, and
// it stands in for latest.log only in the run's own folder and until the game writes one.
TEST(GameOutput, KeepsTheNewestBytesOfTheCurrentRunOnly) {
  test::launch::GameHome home;
  const stdfs::path logs = home.game_data() / "logs";
  const uint64_t run = begin_game_output(logs, 1);
  const std::string block(100 * 1024, 'a');
  for (int i = 0; i < 6; ++i) append_game_output(run, block);
  append_game_output(run, "last line\n");

  auto out = game_output_in_place_of_latest_log({home.game_data() / "elsewhere", logs});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->end, 6 * block.size() + 10);
  EXPECT_EQ(out->bytes.size(), kGameOutputLimit);
  EXPECT_EQ(out->begin, out->end - kGameOutputLimit);
  EXPECT_EQ(out->bytes.substr(out->bytes.size() - 10), "last line\n");
  EXPECT_FALSE(game_output_in_place_of_latest_log({home.game_data() / "elsewhere"}));

  // The streams' ends are awaited; a later run replaces this one and its late bytes are dropped.
  EXPECT_FALSE(wait_game_output_ended(run, std::chrono::milliseconds(0)));
  end_game_output_stream(run);
  EXPECT_TRUE(wait_game_output_ended(run, std::chrono::milliseconds(0)));
  const uint64_t next = begin_game_output(logs, 2);
  append_game_output(run, "from the old game");
  append_game_output(next, "new");
  EXPECT_EQ(game_output_in_place_of_latest_log({logs})->bytes, "new");

  // Once the game writes its own latest.log, that is the log.
  EXPECT_FALSE(latest_log_of_current_run(logs));
  test::launch::write_file(logs / "latest.log", "[12:00:00] [main/INFO]: up");
  EXPECT_TRUE(latest_log_of_current_run(logs));
  EXPECT_FALSE(game_output_in_place_of_latest_log({logs}));
  for_tests::reset_game_output();
}

}  // namespace
}  // namespace corvalith::commands::launcher
