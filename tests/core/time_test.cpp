#include "core/time.h"

#include <gtest/gtest.h>

namespace corvalith::time {
namespace {

SysTime at(int64_t secs, int64_t nanos = 0) {
  return SysTime(std::chrono::nanoseconds(secs * 1'000'000'000 + nanos));
}

TEST(Rfc3339, WritesAsFewFractionDigitsAsExact) {
  const int64_t t = 1740837909;  // 2025-03-01T14:05:09Z
  EXPECT_EQ(to_rfc3339(at(t)), "2025-03-01T14:05:09Z");
  EXPECT_EQ(to_rfc3339(at(t, 500'000'000)), "2025-03-01T14:05:09.500Z");
  EXPECT_EQ(to_rfc3339(at(t, 123'456'000)), "2025-03-01T14:05:09.123456Z");
  EXPECT_EQ(to_rfc3339(at(t, 1)), "2025-03-01T14:05:09.000000001Z");
  EXPECT_EQ(to_rfc3339(at(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(to_rfc3339(at(-1, 0)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(to_rfc3339(at(951782400)), "2000-02-29T00:00:00Z");
}

TEST(Rfc3339, ParsesOffsetsToUtc) {
  const auto base = at(1740837909);
  EXPECT_EQ(*parse_rfc3339("2025-03-01T14:05:09Z"), base);
  EXPECT_EQ(*parse_rfc3339("2025-03-01T16:05:09+02:00"), base);
  EXPECT_EQ(*parse_rfc3339("2025-03-01T08:35:09-05:30"), base);
  EXPECT_EQ(*parse_rfc3339("2025-03-01t14:05:09z"), base);
  EXPECT_EQ(*parse_rfc3339("2025-03-02T00:05:09+10:00"), base);
  EXPECT_EQ(*parse_rfc3339("2025-03-01T14:05:09.5Z"), at(1740837909, 500'000'000));
  EXPECT_EQ(*parse_rfc3339("2025-03-01T14:05:09.1234567891234Z"), at(1740837909, 123'456'789));
  // The game publisher's manifest form round-trips.
  EXPECT_EQ(to_rfc3339(*parse_rfc3339("2024-12-03T10:24:48+00:00")), "2024-12-03T10:24:48Z");
}

TEST(Rfc3339, RefusesMalformedText) {
  EXPECT_EQ(parse_rfc3339("2025-03-01").error(), "premature end of input");
  EXPECT_EQ(parse_rfc3339("2025-03-01T14:05:09").error(), "premature end of input");
  EXPECT_EQ(parse_rfc3339("2025/03/01T14:05:09Z").error(), "input contains invalid characters");
  EXPECT_EQ(parse_rfc3339("2025-03-01T14:05:09Zx").error(), "trailing input");
  EXPECT_EQ(parse_rfc3339("2025-02-29T00:00:00Z").error(), "input is out of range");
  EXPECT_EQ(parse_rfc3339("2025-13-01T00:00:00Z").error(), "input is out of range");
  EXPECT_EQ(parse_rfc3339("2025-03-01T24:00:00Z").error(), "input is out of range");
  EXPECT_FALSE(parse_rfc3339("2025-03-01T14:05:09.Z").ok());
  EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z").ok());
}

TEST(Rfc3339, TimesBeyondTheNanosecondRangeAreRefusedNotWrapped) {
  EXPECT_EQ(to_rfc3339(*parse_rfc3339("2262-04-11T23:47:16.854775807Z")), "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(to_rfc3339(*parse_rfc3339("1677-09-21T00:12:43.145224192Z")), "1677-09-21T00:12:43.145224192Z");
  for (const char* text : {"2262-04-11T23:47:16.854775808Z", "2300-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                           "1677-09-21T00:12:43.145224191Z", "0000-01-01T00:00:00Z",
                           "2262-04-11T23:00:00-01:00"}) {
    SCOPED_TRACE(text);
    auto t = parse_rfc3339(text);
    ASSERT_FALSE(t.ok()) << to_rfc3339(*t);
    EXPECT_EQ(t.error(), "input is out of range");
  }
}

TEST(LocalStamp, HasTheLogLineShape) {
  const std::string s = local_stamp(std::chrono::system_clock::now());
  ASSERT_EQ(s.size(), 19u);
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[10], ' ');
  EXPECT_EQ(s[13], ':');
}

}  // namespace
}  // namespace corvalith::time
