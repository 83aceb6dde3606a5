/*
 * Converts between calendar fields, RFC 3339 text and a count of UTC seconds plus nanoseconds.
 * Parsing walks the text with a cursor, checks the ranges, turns the date into days since 1970 and
 * takes the offset away; writing runs the inverse day conversion. Shifts and differences work on
 * seconds and nanoseconds separately, then carry between them.
 */
#include "core/time.h"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace corvalith::time {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years here run from March, so January and February belong to the year before and a leap day
  // falls at the year's end, where it shifts no other month.
  y -= m <= 2;
  // Rounds down to a 400-year cycle for negative years too: January of year 0 has y = -1, giving
  // era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself: era 4, yoe
  // 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 1460 is the leap day closing the fourth
  // year: (1460 - 1) / 365 gives 3, where a plain division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March: 0 is March, 10 January, 11 February. Day 306 gives (1530 + 2) / 153 = 10.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A reading position in the text. `peek` and `skip` do not test for the end, so callers ask
// `at_end` first; `digits` and `expect` test it themselves and tell text that ran out from a wrong
// character.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }
  // Reads exactly n digits.
  Result<int> digits(size_t n) {
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      if (at_end()) return fail("premature end of input");
      char c = s_[i_];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      v = v * 10 + (c - '0');
      ++i_;
    }
    return v;
  }
  Status expect(char a, char b = 0) {
    if (at_end()) return fail("premature end of input");
    char c = s_[i_];
    if (c != a && (b == 0 || c != b)) return fail("input contains invalid characters");
    ++i_;
    return {};
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

struct Civil {
  int64_t year;
  unsigned month, day;
  int64_t hour, minute, second;
};

Civil civil_of(int64_t secs) {
  int64_t days = secs / 86400;
  int64_t sod = secs % 86400;
  // Division cuts toward zero: -1 gives day 0 and -1 s, corrected to day -1 and 86399 s, which is
  // 1969-12-31T23:59:59.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = sod / 3600;
  c.minute = (sod / 60) % 60;
  c.second = sod % 60;
  return c;
}

bool writable_year(int64_t y) { return y >= 0 && y <= 9999; }

}  // namespace

DateTime DateTime::from_system(std::chrono::system_clock::time_point t) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / DateTime::kBillion;
  int64_t rest = ns % DateTime::kBillion;
  if (rest < 0) {
    rest += DateTime::kBillion;
    --secs;
  }
  return from_unix(secs, static_cast<uint32_t>(rest));
}

DateTime& DateTime::operator+=(std::chrono::nanoseconds d) {
  const int64_t count = d.count();
  int64_t secs = seconds_ + count / kBillion;
  int64_t nanos = static_cast<int64_t>(nanos_) + count % kBillion;  // within (-1e9, 3e9)
  while (nanos < 0) {
    nanos += kBillion;
    --secs;
  }
  // Can run twice when the start is a leap second. Adding zero passes here too and moves a leap
  // second into the next second.
  while (nanos >= kBillion) {
    nanos -= kBillion;
    ++secs;
  }
  seconds_ = secs;
  nanos_ = static_cast<uint32_t>(nanos);
  return *this;
}

int64_t seconds_between(DateTime from, DateTime to) {
  // Seconds and nanoseconds apart, the nanoseconds then brought into [0, 1e9): no product of
  // the whole span in nanoseconds, which 64 bits cannot hold across ten thousand years.
  int64_t secs = to.unix_seconds() - from.unix_seconds();
  // Made signed before subtracting, as the unsigned values would wrap.
  int64_t nanos = static_cast<int64_t>(to.nanos()) - static_cast<int64_t>(from.nanos());
  while (nanos < 0) {
    nanos += DateTime::kBillion;
    --secs;
  }
  while (nanos >= DateTime::kBillion) {
    nanos -= DateTime::kBillion;
    ++secs;
  }
  // The pair is rounded down at this point, but the answer is cut toward zero. From 10.5 s to 9 s:
  // secs -2 and nanos 5e8, so -1.
  return secs < 0 && nanos > 0 ? secs + 1 : secs;
}

std::string to_rfc3339(DateTime t) {
  const bool leap = t.leap_second();
  const uint32_t ns = leap ? t.nanos() - DateTime::kBillion : t.nanos();
  Civil c = civil_of(t.unix_seconds());
  std::string zone = "Z";
  // "0000-01-01T00:30:00+01:00" falls in year -1 in UTC, which four digits cannot hold; its local
  // year is 0, so local time and "+01:00" are written.
  if (!writable_year(c.year) && t.offset_minutes() != 0) {
    const int off = t.offset_minutes();
    const Civil local = civil_of(t.unix_seconds() + int64_t{off} * 60);
    if (writable_year(local.year)) {
      c = local;
      const int abs_off = off < 0 ? -off : off;
      zone = fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', abs_off / 60, abs_off % 60);
    }
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                c.second + (leap ? 1 : 0));
  if (ns != 0) {
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1000 == 0) {
      out += fmt::format(".{:06}", ns / 1000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  out += zone;
  return out;
}

Result<DateTime> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  CV_ASSIGN(int year, c.digits(4));
  CV_TRY(c.expect('-'));
  CV_ASSIGN(int month, c.digits(2));
  CV_TRY(c.expect('-'));
  CV_ASSIGN(int day, c.digits(2));
  if (c.at_end()) return fail("premature end of input");
  if (c.peek() == 'T' || c.peek() == 't' || c.peek() == ' ') {
    c.skip();
  } else {
    return fail("input contains invalid characters");
  }
  CV_ASSIGN(int hour, c.digits(2));
  CV_TRY(c.expect(':'));
  CV_ASSIGN(int minute, c.digits(2));
  CV_TRY(c.expect(':'));
  CV_ASSIGN(int second, c.digits(2));
  uint32_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.skip();
    int count = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are below a nanosecond and are dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(c.peek() - '0');
      ++count;
      c.skip();
    }
    if (count == 0) return c.at_end() ? fail("premature end of input") : fail("input contains invalid characters");
    // Scales to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  if (c.at_end()) return fail("premature end of input");
  int offset_minutes = 0;
  const char z = c.peek();
  if (z == 'Z' || z == 'z') {
    c.skip();
  } else if (z == '+' || z == '-') {
    c.skip();
    CV_ASSIGN(int oh, c.digits(2));
    CV_TRY(c.expect(':'));
    CV_ASSIGN(int om, c.digits(2));
    if (oh > 23 || om > 59) return fail("input is out of range");
    offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    return fail("input contains invalid characters");
  }
  if (!c.at_end()) return fail("trailing input");

  // Runs after the whole text is read, so malformed text is reported as such before a bad date.
  // The month is tested ahead of the day because days_in_month indexes its table by it.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return fail("input is out of range");
  }
  // A leap second stays one: held as its :59 with a second's worth more nanoseconds, so it
  // is written back as :60 and still sorts between :59 and the next minute.
  const bool leap = second == 60;
  const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time minus the offset is UTC: 14:00+02:00 becomes 12:00Z.
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + (leap ? 59 : second) - int64_t{offset_minutes} * 60;
  return DateTime::from_unix(secs, leap ? nanos + DateTime::kBillion : nanos, offset_minutes);
}

DateTime now() { return DateTime::from_system(std::chrono::system_clock::now()); }

std::string local_stamp(std::chrono::system_clock::time_point t) {
  // localtime_r below fills this frame's own tm, so threads stamping at once share no buffer.
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace corvalith::time
