#include "net/endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "test_env.h"

using namespace corvalith::net;

namespace {

TEST(Endpoints, DefaultsAndOverrides) {
  const auto& info = endpoint_info(Endpoint::Resources);
  EXPECT_EQ(info.id, Endpoint::Resources);
  const std::string var(info.env);
  corvalith::testing::ScopedEnv restored(var.c_str(), std::nullopt);
  EXPECT_EQ(base_url(Endpoint::Resources), std::string(info.default_base));
  EXPECT_EQ(url(Endpoint::Resources, "/ab/abcd"), std::string(info.default_base) + "/ab/abcd");

  ::setenv(var.c_str(), "http://127.0.0.1:8123/", 1);
  EXPECT_EQ(base_url(Endpoint::Resources), "http://127.0.0.1:8123");
  EXPECT_EQ(url(Endpoint::Resources, "/ab/abcd"), "http://127.0.0.1:8123/ab/abcd");
  EXPECT_EQ(host(Endpoint::Resources), "127.0.0.1");
  ::setenv(var.c_str(), "", 1);  // empty counts as unset
  EXPECT_EQ(base_url(Endpoint::Resources), std::string(info.default_base));
}

TEST(Endpoints, EveryEntryIsInEnumOrderWithItsOwnVariable) {
  std::set<std::string_view> vars;
  for (int i = 0; i <= static_cast<int>(Endpoint::PublisherSessionServer); ++i) {
    const auto& e = endpoint_info(static_cast<Endpoint>(i));
    EXPECT_EQ(static_cast<int>(e.id), i);
    EXPECT_TRUE(vars.insert(e.env).second) << e.env;
    EXPECT_EQ(e.default_base.find("://") != std::string_view::npos, true) << e.env;
    EXPECT_NE(e.default_base.back(), '/');
  }
}

}  // namespace
