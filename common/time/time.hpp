#pragma once

// Wall-clock times as text (RFC 3339, always UTC) and as Unix numbers.
//
// A system_clock time point counts nanoseconds in 64 bits, which covers the
// years 1677 to 2262; that is the range of everything below.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::common {

using SystemTime = std::chrono::system_clock::time_point;

enum class SecondsFraction { None, Millis, Micros, Nanos };

// "2026-12-17T18:20:22Z"; with a fraction "2026-12-17T18:20:22.123Z" (3, 6 or
// 9 digits, cut, not rounded, so the text never shows a later time).
std::string format_rfc3339(SystemTime time, SecondsFraction fraction = SecondsFraction::None);

// The fewest fraction digits that hold `time` exactly: None for a whole
// second, else Millis, Micros or Nanos.
SecondsFraction exact_fraction(SystemTime time);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ('T' and 'Z' in
// either case). Digits of the fraction beyond nanoseconds are ignored; leap
// seconds (":60") are refused, as the clock cannot hold them.
tl::expected<SystemTime, std::string> parse_rfc3339(std::string_view text);

// Whole units since 1970-01-01T00:00:00Z, rounded towards the past, so
// a time before 1970 gives a negative number.
int64_t unix_seconds(SystemTime time);
int64_t unix_millis(SystemTime time);
// The instant of a Unix number of seconds; a number outside the clock's
// range is refused with a message, never wrapped around.
tl::expected<SystemTime, std::string> from_unix_seconds(int64_t seconds);
int64_t now_unix_millis();

}  // namespace tarvo::common
