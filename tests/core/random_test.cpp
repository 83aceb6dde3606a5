/*
 * Checks one generated UUID against the lower-case version 4 layout and that a second call gives a
 * different value.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvalith::random {
namespace {

TEST(Guid, Version4InLowerCase) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = uuid_v4(), b = uuid_v4();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace corvalith::random
