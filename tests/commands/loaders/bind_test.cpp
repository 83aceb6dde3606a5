/*
 * Binds the loader commands to a registry and calls them by name with JSON arguments, checking the
 * success flag and the JSON text of the answer.
 */
#include <gtest/gtest.h>

#include "commands/loaders/loaders.h"
#include "loader_env.h"
#include "support/dispatch.h"

namespace corvalith::commands::loaders {
namespace {

using test::loaders::LoaderEnv;

using test::outcome;

TEST(LoaderCommands, QueriesAnswerThroughTheDispatcher) {
  LoaderEnv env;
  lib::Registry r;
  bind(r);
  using P = std::pair<bool, std::string>;
  // Expected strings carry their own quotes because the result is compared as serialized JSON.
  EXPECT_EQ(outcome(r, "get_forge_version", R"({"minecraftVersion":"1.8.9"})"),
            P(true, R"("1.8.9-forge1.8.9-11.15.1.2318-1.8.9")"));
  EXPECT_EQ(outcome(r, "get_forge_version", R"({"minecraftVersion":"1.12.2"})"),
            P(false, R"("Forge is not supported for Minecraft 1.12.2")"));
  EXPECT_EQ(outcome(r, "is_forge_installed", R"({"minecraftVersion":"1.8.9"})"), P(true, "false"));
  EXPECT_EQ(outcome(r, "get_neoforge_version", R"({"minecraftVersion":"1.21.4"})"), P(true, R"("1.21.4-neoforge21.4.157")"));
  // An unsupported game version is an error here, not a plain false, so callers can tell it from a
  // loader that is supported but not installed.
  EXPECT_EQ(outcome(r, "is_neoforge_installed", R"({"minecraftVersion":"1.20"})"),
            P(false, R"("NeoForge is not supported for Minecraft 1.20")"));
  EXPECT_EQ(outcome(r, "is_fabric_installed", R"({"minecraftVersion":"1.21.1"})"), P(true, "false"));
  EXPECT_EQ(outcome(r, "install_neoforge", R"({"minecraftVersion":"1.20"})"),
            P(false, R"("NeoForge is not supported for Minecraft 1.20")"));
}

}  // namespace
}  // namespace corvalith::commands::loaders
