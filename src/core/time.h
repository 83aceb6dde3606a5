// Time: RFC 3339 date-times, written in UTC, and the clock.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::time {

// A date and time as RFC 3339 text can write it: any year from 0000 to 9999, to the
// nanosecond, a leap second (:60) included, and the offset it was read with. Held as the UTC
// second since 1970-01-01T00:00:00Z and the nanoseconds within it (a leap second is held as
// its minute's :59 with a billion nanoseconds or more), so the whole range fits without
// overflow. Equality and order are by instant: the offset is kept only for writing (see
// to_rfc3339). A plain value.
class DateTime {
 public:
  static constexpr uint32_t kBillion = 1'000'000'000;

  constexpr DateTime() = default;  // 1970-01-01T00:00:00Z
  // `nanos` below a billion, or below two billion for a leap second.
  static constexpr DateTime from_unix(int64_t seconds, uint32_t nanos = 0, int offset_minutes = 0) {
    DateTime t;
    t.seconds_ = seconds;
    t.nanos_ = nanos;
    t.offset_minutes_ = static_cast<int16_t>(offset_minutes);
    return t;
  }
  static DateTime from_system(std::chrono::system_clock::time_point t);

  int64_t unix_seconds() const { return seconds_; }
  uint32_t nanos() const { return nanos_; }
  bool leap_second() const { return nanos_ >= kBillion; }
  int offset_minutes() const { return offset_minutes_; }

  // Moved by `d` (a leap second moves from the start of the next second, and the result is
  // never one); the offset stays. Callers move by hours, not by centuries.
  DateTime& operator+=(std::chrono::nanoseconds d);
  DateTime& operator-=(std::chrono::nanoseconds d) { return *this += -d; }
  friend DateTime operator+(DateTime t, std::chrono::nanoseconds d) { return t += d; }
  friend DateTime operator-(DateTime t, std::chrono::nanoseconds d) { return t -= d; }

  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  int64_t seconds_ = 0;
  uint32_t nanos_ = 0;
  int16_t offset_minutes_ = 0;
};

// Whole seconds from `from` to `to`, cut toward zero (negative when `to` is earlier); a leap
// second counts as one. Exact over the whole range.
int64_t seconds_between(DateTime from, DateTime to);

// "2025-03-01T14:05:09Z", with 0, 3, 6 or 9 fraction digits: as few as give the value
// exactly; a leap second as ":60". The same instant in UTC, except where UTC text cannot
// write it (read as 0000-01-01 with an offset east of UTC, or 9999-12-31 west of it): then in
// the offset it was read with, so every time that was read is written back as a valid text.
std::string to_rfc3339(DateTime t);
// Reads any RFC 3339 date-time: any offset ("Z", "+02:00", "-05:30"), fractions of any
// length (digits past the ninth dropped), a leap second. Fails with "premature end of input",
// "input contains invalid characters", "trailing input" or "input is out of range".
Result<DateTime> parse_rfc3339(std::string_view text);

DateTime now();

// "%Y-%m-%d %H:%M:%S" of local time, for log lines.
std::string local_stamp(std::chrono::system_clock::time_point t);

}  // namespace corvalith::time
