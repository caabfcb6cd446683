#pragma once

// The start and end of one local calendar day, for the date filters of file
// search. Local time is the C library's, under the `TZ` the process runs
// with; a date whose midnight the local clock skips or repeats has no bounds
// rather than a guessed one.

#include <tl/expected.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kAmbiguousMidnight = "ambiguous/missing local midnight";
inline constexpr std::string_view kInvalidNextDay = "invalid next day";

// A local wall-clock time together with its offset from UTC.
struct LocalDateTime {
  std::chrono::sys_seconds instant;
  std::chrono::seconds utc_offset{0};

  // "2024-02-29T00:00:00+00:00".
  std::string text() const;
  // "2024-02-29 00:00:00 +00:00", the form a reader is shown.
  std::string spaced_text() const;

  bool operator==(const LocalDateTime&) const = default;
};

// What the local clock reads at `instant`, with the offset in force then.
LocalDateTime local_date_time(std::chrono::sys_seconds instant);

// Midnight of `date` (included) to midnight of the next day (excluded).
struct DayBounds {
  LocalDateTime start;
  LocalDateTime end;
};

// Fails with kAmbiguousMidnight when either midnight does not occur exactly
// once on the local clock (a date that does not exist has no midnight), and
// with kInvalidNextDay for the last date the calendar holds.
tl::expected<DayBounds, std::string> local_day_bounds(std::chrono::year_month_day date);

}  // namespace tarvo::assistant
