/*
 * Checks the conversion between RFC 3339 text and DateTime, and the arithmetic on it. A DateTime
 * here is a count of Unix seconds plus nanoseconds that count forward from that second, also
 * before 1970. Tests parse a text, then compare it with a known instant or write it back. The last
 * test covers the local time stamp.
 */
#include "core/time.h"

#include <gtest/gtest.h>

namespace corvalith::time {
namespace {

DateTime at(int64_t secs, uint32_t nanos = 0) { return DateTime::from_unix(secs, nanos); }

TEST(Rfc3339, WritesAsFewFractionDigitsAsExact) {
  const int64_t t = 1740837909;  // 2025-03-01T14:05:09Z
  EXPECT_EQ(to_rfc3339(at(t)), "2025-03-01T14:05:09Z");
  // Fractions come in groups of three digits: half a second is .500, and a single nanosecond needs
  // all nine.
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
  // The offset is subtracted to reach UTC: 08:35:09 minus -05:30 is 14:05:09.
  EXPECT_EQ(*parse_rfc3339("2025-03-01T08:35:09-05:30"), base);
  EXPECT_EQ(*parse_rfc3339("2025-03-01t14:05:09z"), base);
  EXPECT_EQ(*parse_rfc3339("2025-03-02T00:05:09+10:00"), base);
  EXPECT_EQ(*parse_rfc3339("2025-03-01T14:05:09.5Z"), at(1740837909, 500'000'000));
  // Digits past the ninth are accepted and dropped: 13 digits leave 123456789 nanoseconds.
  EXPECT_EQ(*parse_rfc3339("2025-03-01T14:05:09.1234567891234Z"), at(1740837909, 123'456'789));
  // The game publisher's manifest form round-trips.
  EXPECT_EQ(to_rfc3339(*parse_rfc3339("2024-12-03T10:24:48+00:00")), "2024-12-03T10:24:48Z");
}

TEST(Rfc3339, RefusesMalformedText) {
  EXPECT_EQ(parse_rfc3339("2025-03-01").error(), "premature end of input");
  EXPECT_EQ(parse_rfc3339("2025-03-01T14:05:09").error(), "premature end of input");
  EXPECT_EQ(parse_rfc3339("2025/03/01T14:05:09Z").error(), "input contains invalid characters");
  EXPECT_EQ(parse_rfc3339("2025-03-01T14:05:09Zx").error(), "trailing input");
  // 2025 is no leap year, so the day is checked against its month and year; 2024-02-29 below
  // passes.
  EXPECT_EQ(parse_rfc3339("2025-02-29T00:00:00Z").error(), "input is out of range");
  EXPECT_EQ(parse_rfc3339("2025-13-01T00:00:00Z").error(), "input is out of range");
  EXPECT_EQ(parse_rfc3339("2025-03-01T24:00:00Z").error(), "input is out of range");
  EXPECT_FALSE(parse_rfc3339("2025-03-01T14:05:09.Z").ok());
  EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z").ok());
}

// Every text the launcher's files can hold comes back as it was read (times in UTC), however
// far from 1970: 64 bits of nanoseconds end in 1677 and 2262.
TEST(Rfc3339, EveryYearRoundTripsExactly) {
  for (const char* text : {"0000-01-01T00:00:00Z", "0000-02-29T12:00:00.500Z", "1677-09-21T00:12:43.145224191Z",
                           "1969-12-31T23:59:59.999999999Z", "1970-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z",
                           "2300-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
    SCOPED_TRACE(text);
    auto t = parse_rfc3339(text);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(to_rfc3339(*t), text);
  }
  // Half a second before 1970 is second -1 plus 500,000,000 nanoseconds, so seconds round down,
  // not toward zero.
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.5Z")->unix_seconds(), -1);
  EXPECT_EQ(parse_rfc3339("0000-01-01T00:00:00Z")->unix_seconds(), -62167219200);
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59Z")->unix_seconds(), 253402300799);
  EXPECT_LT(*parse_rfc3339("0000-01-01T00:00:00Z"), *parse_rfc3339("9999-12-31T23:59:59.999999999Z"));
  EXPECT_EQ(to_rfc3339(*parse_rfc3339("2300-01-01T02:00:00+02:00")), "2300-01-01T00:00:00Z");
  EXPECT_EQ(to_rfc3339(*parse_rfc3339("9999-12-31T22:59:59-01:00")), "9999-12-31T23:59:59Z");
}

// An offset that carries the instant past what UTC text can write keeps its own offset.
TEST(Rfc3339, TheEdgesOfTheRangeKeepTheirOffset) {
  // Midnight of year 0 at +01:00 is 23:00 UTC in the year before, which four digits cannot write,
  // so the text is kept with its offset. The last one goes past year 9999: 20:00 plus 5:30 is
  // 01:30 the next day.
  for (const char* text : {"0000-01-01T00:00:00+01:00", "0000-01-01T00:30:00.250+23:59",
                           "9999-12-31T23:59:59.999999999-00:01", "9999-12-31T20:00:00-05:30"}) {
    SCOPED_TRACE(text);
    auto t = parse_rfc3339(text);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(to_rfc3339(*t), text);
  }
  EXPECT_EQ(*parse_rfc3339("0000-01-01T00:00:00+01:00"), *parse_rfc3339("0000-01-01T00:00:00Z") - std::chrono::hours(1));
}

// A leap second is read as one and written back as one, in UTC; it sorts inside its minute.
TEST(Rfc3339, LeapSecondsStayLeapSeconds) {
  auto leap = parse_rfc3339("2016-12-31T23:59:60.5Z");
  ASSERT_TRUE(leap.ok()) << leap.error();
  EXPECT_TRUE(leap->leap_second());
  EXPECT_EQ(to_rfc3339(*leap), "2016-12-31T23:59:60.500Z");
  // 00:59:60 at +01:00 is 23:59:60 UTC, so shifting by the offset must keep the 60.
  EXPECT_EQ(to_rfc3339(*parse_rfc3339("2017-01-01T00:59:60+01:00")), "2016-12-31T23:59:60Z");
  EXPECT_LT(*parse_rfc3339("2016-12-31T23:59:59.999Z"), *leap);
  EXPECT_LT(*leap, *parse_rfc3339("2017-01-01T00:00:00Z"));
  // The leap second is not counted: two real seconds pass between these instants, yet the answer
  // is 1, as in Unix time.
  EXPECT_EQ(seconds_between(*parse_rfc3339("2016-12-31T23:59:59Z"), *parse_rfc3339("2017-01-01T00:00:00Z")), 1);
  EXPECT_EQ(seconds_between(*parse_rfc3339("2016-12-31T23:59:59Z"), *parse_rfc3339("2017-01-01T00:00:01Z")), 2);
  // Arithmetic leaves the leap second, even when it adds nothing: 23:59:60.5 becomes half a second
  // past midnight.
  EXPECT_EQ(to_rfc3339(*leap + std::chrono::milliseconds(0)), "2017-01-01T00:00:00.500Z");
}

// Ages across the whole range, where a count of nanoseconds would overflow.
TEST(Rfc3339, SecondsBetweenCutTowardZeroWithoutOverflow) {
  const DateTime first = *parse_rfc3339("0000-01-01T00:00:00Z");
  const DateTime last = *parse_rfc3339("9999-12-31T23:59:59.999999999Z");
  // The true gap is 0.999999999 seconds longer; the fraction is dropped in both directions, so the
  // two results differ only in sign.
  EXPECT_EQ(seconds_between(first, last), 253402300799 + 62167219200);
  EXPECT_EQ(seconds_between(last, first), -(253402300799 + 62167219200));
  EXPECT_EQ(seconds_between(at(10), at(13, 999'999'999)), 3);
  EXPECT_EQ(seconds_between(at(13, 999'999'999), at(10)), -3);
  EXPECT_EQ(seconds_between(at(10, 500'000'000), at(10, 400'000'000)), 0);
  EXPECT_EQ(at(10, 900'000'000) + std::chrono::milliseconds(200), at(11, 100'000'000));
  EXPECT_EQ(at(10, 100'000'000) - std::chrono::milliseconds(200), at(9, 900'000'000));
}

TEST(LocalStamp, HasTheLogLineShape) {
  const std::string s = local_stamp(std::chrono::system_clock::now());
  // The value depends on the machine's zone and clock, so length and separators are checked, as in
  // "2025-03-01 14:05:09".
  ASSERT_EQ(s.size(), 19u);
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[10], ' ');
  EXPECT_EQ(s[13], ':');
}

}  // namespace
}  // namespace corvalith::time
