#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace corvalith::shell {
namespace {

// The arguments go on as the page wrote them, so that their readers judge a repeated key.
TEST(Bridge, AnEnvelopeHandsOnItsArgumentsAsWritten) {
  auto e = read_envelope(R"({"args": {"settings":{"javaPath":"a","javaPath":"b"}} ,"cmd":"save_settings"})");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->cmd, "save_settings");
  EXPECT_EQ(e->args_json, R"({"settings":{"javaPath":"a","javaPath":"b"}})");
  EXPECT_TRUE(e->broken_args.empty());

  auto broken = read_envelope(R"({"cmd":"create_profile","args":{"name":"\ud800","version":"v"}})");
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(broken->args_json, R"({"name":"\ufffd","version":"v"})");
  EXPECT_EQ(broken->broken_args, std::vector<std::string>{"name"});

  auto none = read_envelope(R"({"cmd":"get_profiles","args":null})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->args_json, "{}");
  EXPECT_FALSE(read_envelope(R"({"args":{}})"));
}

}  // namespace
}  // namespace corvalith::shell
