/*
 * Checks version parsing and ordering, on which the choice between offering and ignoring a release
 * rests.
 */
#include "shell/updater/semver.h"

#include <gtest/gtest.h>

namespace corvalith::shell::updater {
namespace {

// Unreadable input is recorded as a failure and gives 0, which also fails the strict comparisons.
int cmp(const char* a, const char* b) {
  auto x = parse_semver(a), y = parse_semver(b);
  EXPECT_TRUE(x.ok() && y.ok()) << a << " " << b;
  return x.ok() && y.ok() ? compare(*x, *y) : 0;
}

TEST(SemVer, PrecedenceOrder) {
  // Each is lower than the next.
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                         "1.9.0", "1.10.0", "2.2.0", "2.2.1", "10.0.0"};
  // Comparing both ways catches an order that is not symmetric. Numeric parts compare as numbers:
  // beta.2 is below beta.11, and 1.9.0 below 1.10.0.
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    EXPECT_LT(cmp(order[i], order[i + 1]), 0) << order[i] << " < " << order[i + 1];
    EXPECT_GT(cmp(order[i + 1], order[i]), 0);
  }
  // Build metadata has no part in the order.
  EXPECT_EQ(cmp("2.2.0+build.7", "2.2.0"), 0);
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  for (const char* bad : {"", "2.2", "2.2.0.1", "v2.2.0", "02.2.0", "2.2.0-", "2.2.0-01", "2.x.0",
                          "2.2.0+", "2.2.0-a..b", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

}  // namespace
}  // namespace corvalith::shell::updater
