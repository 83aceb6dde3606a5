// Time: RFC 3339 text in UTC and an injectable clock.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::time {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// "2025-03-01T14:05:09Z", with 0, 3, 6 or 9 fraction digits: as few as give the value exactly.
std::string to_rfc3339(SysTime t);
// Reads any offset ("Z", "+02:00", "-05:30") and converts to UTC; fractions of any length.
// A time that SysTime cannot hold (before 1677-09-21T00:12:43.145224192Z or after
// 2262-04-11T23:47:16.854775807Z) fails with "input is out of range".
Result<SysTime> parse_rfc3339(std::string_view text);

SysTime now();

// "%Y-%m-%d %H:%M:%S" of local time, for log lines.
std::string local_stamp(std::chrono::system_clock::time_point t);

}  // namespace corvalith::time
