#include <gtest/gtest.h>

#include <future>

#include "lib/command.h"
#include "lib/dispatcher.h"
#include "mods_env.h"

namespace corvalith::commands::mods {
void bind(lib::Registry& r);
namespace {

using test::mods::ModsEnv;

// The answer of one call through the dispatcher: (ok, compact JSON).
std::pair<bool, std::string> call(const lib::Registry& r, const std::string& name, const std::string& payload) {
  std::promise<std::pair<bool, std::string>> answer;
  lib::Call c;
  c.name = name;
  c.payload = payload;
  c.respond = [&](bool ok, std::string json) { answer.set_value({ok, std::move(json)}); };
  EXPECT_TRUE(lib::dispatch(std::move(c), r)) << name;
  return answer.get_future().get();
}

TEST(ModsCommands, QueriesAnswerThroughTheDispatcher) {
  ModsEnv env;
  lib::Registry r;
  bind(r);
  using P = std::pair<bool, std::string>;
  EXPECT_EQ(call(r, "get_forge_version", R"({"minecraftVersion":"1.8.9"})"),
            P(true, R"("1.8.9-forge1.8.9-11.15.1.2318-1.8.9")"));
  EXPECT_EQ(call(r, "get_forge_version", R"({"minecraftVersion":"1.12.2"})"),
            P(false, R"("Forge is not supported for Minecraft 1.12.2")"));
  EXPECT_EQ(call(r, "is_forge_installed", R"({"minecraftVersion":"1.8.9"})"), P(true, "false"));
  EXPECT_EQ(call(r, "get_neoforge_version", R"({"minecraftVersion":"1.21.4"})"), P(true, R"("1.21.4-neoforge21.4.157")"));
  EXPECT_EQ(call(r, "is_neoforge_installed", R"({"minecraftVersion":"1.20"})"),
            P(false, R"("NeoForge is not supported for Minecraft 1.20")"));
  EXPECT_EQ(call(r, "is_fabric_installed", R"({"minecraftVersion":"1.21.1"})"), P(true, "false"));
  EXPECT_EQ(call(r, "install_neoforge", R"({"minecraftVersion":"1.20"})"),
            P(false, R"("NeoForge is not supported for Minecraft 1.20")"));
  EXPECT_EQ(call(r, "get_fabric_status", R"({"profileId":"none"})"), P(false, R"("Profile none not found")"));
  EXPECT_EQ(call(r, "update_fabric_components", R"({"profileId":"none"})"), P(false, R"("Profile none not found")"));
}

}  // namespace
}  // namespace corvalith::commands::mods
