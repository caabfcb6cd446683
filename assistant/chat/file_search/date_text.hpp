#pragma once

// The two date readers of the file search's arguments: a calendar day
// written year-month-day, and an RFC 3339 date-time with an explicit offset.
// A text that does not read fails with one of the fixed parser texts below,
// which the model is shown as they are: a field outside its own range is
// out of range, fields each in range that name no day are impossible.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kParseOutOfRange = "input is out of range";
inline constexpr std::string_view kParseImpossible = "no possible date and time matching input";
inline constexpr std::string_view kParseInvalid = "input contains invalid characters";
inline constexpr std::string_view kParseTooShort = "premature end of input";
inline constexpr std::string_view kParseTooLong = "trailing input";

// "2024-05-01": the year in up to four digits, month and day in one or two,
// separated by hyphens; the date must exist.
tl::expected<std::chrono::year_month_day, std::string> parse_calendar_day(std::string_view text);

// "2024-05-01T10:00:00+02:00": date, "T", "t" or a space, time with an
// optional fraction, then "Z", "z" or an offset of at most 23:59. The result
// is whole seconds since 1970-01-01T00:00:00Z, the fraction dropped.
tl::expected<std::int64_t, std::string> parse_rfc3339_seconds(std::string_view text);

}  // namespace tarvo::assistant
