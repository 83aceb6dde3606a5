// The answers moved onto records write the text they wrote key by key (those without a test
// of their own text in their domain's suite).
#include <gtest/gtest.h>

#include "commands/hardware/hardware.h"
#include "commands/mods/fabric_update.h"
#include "commands/oauth/oauth.h"
#include "core/record.h"

namespace corvalith {
namespace {

TEST(AnswerRecords, WriteTheTextTheyWroteKeyByKey) {
  using namespace commands;
  const std::pair<Json, std::string_view> cases[] = {
      {oauth::to_json(oauth::OAuthUrlResult{"https://login.example/a?b=c", "St4te", "V3rifier"}),
       R"({"url":"https://login.example/a?b=c","state":"St4te","code_verifier":"V3rifier"})"},
      {oauth::to_json(oauth::OAuthCode{"M.C5_a"}), R"({"code":"M.C5_a"})"},
      {rec::write(mods::FabricUpdateProgress{"Updating Fabric API...", "updating_api"}),
       R"({"message":"Updating Fabric API...","phase":"updating_api"})"},
      {hardware::to_json(hardware::SystemInfo{"linux", "Linux", "x86_64"}),
       R"({"os":"linux","osVersion":"Linux","arch":"x86_64"})"},
  };
  for (const auto& [written, text] : cases) EXPECT_EQ(written.dump(), text);
}

}  // namespace
}  // namespace corvalith
