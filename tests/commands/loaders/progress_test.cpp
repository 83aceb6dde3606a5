/*
 * Compares install progress events with exact JSON text, so key order counts, and checks two
 * results of library_band.
 */
#include "commands/loaders/progress.h"

#include <gtest/gtest.h>

#include "loader_env.h"

namespace corvalith::commands::loaders {
namespace {

TEST(ModInstallProgressEvent, PayloadKeysInOrder) {
  test::loaders::LoaderEnv env;
  emit_mod_install_progress("Installing sodium...", 40, "sodium");
  emit_mod_install_progress("", 0, "");
  emit_loader_install_progress(Progress::Silent, "nothing", 1, "x");
  auto events = env.events();
  // Three calls but two events: the one with Progress::Silent sends nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.dump(), R"({"status":"Installing sodium...","current":40,"total":100,"item":"sodium"})");
  EXPECT_EQ(events[1].payload.dump(), R"({"status":"","current":0,"total":100,"item":""})");
  // Three of eight adds 15 to the base of 40; a total of zero gives back the base.
  EXPECT_EQ(library_band(40, 3, 8), 55u);
  EXPECT_EQ(library_band(50, 0, 0), 50u);
}

}  // namespace
}  // namespace corvalith::commands::loaders
