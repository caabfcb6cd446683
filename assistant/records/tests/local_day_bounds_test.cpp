#include "assistant/records/local_day_bounds.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace tarvo::assistant;
using namespace std::chrono;

// Runs `local_day_bounds` under the time zone `tz` and puts the process's
// zone back right after, so no other reader of local time sees it.
std::string bounds_under(const char* tz, year_month_day date) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", tz, 1);
  tzset();
  const auto bounds = local_day_bounds(date);
  if (previous) setenv("TZ", previous->c_str(), 1);
  else unsetenv("TZ");
  tzset();
  if (!bounds) return bounds.error();
  return bounds->start.text() + " .. " + bounds->end.text();
}

// Daylight time from the first Sunday of November to the third Sunday of
// February, both switches at midnight: 2024-11-03 has no midnight and
// 2025-02-16 repeats the hour before it.
constexpr const char* kSouthern = "<-03>3<-02>,M11.1.0/0,M2.3.0/0";

TEST(LocalDayBounds, SpansOneLocalDayOrRefusesAnUnclearMidnight) {
  struct Case {
    const char* tz;
    year_month_day date;
    std::string expected;
  };
  const Case cases[] = {
      {"UTC", 2024y / February / 28, "2024-02-28T00:00:00+00:00 .. 2024-02-29T00:00:00+00:00"},
      {"UTC", 2023y / February / 28, "2023-02-28T00:00:00+00:00 .. 2023-03-01T00:00:00+00:00"},
      {"UTC", 2024y / December / 31, "2024-12-31T00:00:00+00:00 .. 2025-01-01T00:00:00+00:00"},
      {"<+0530>-5:30", 2024y / June / 1, "2024-06-01T00:00:00+05:30 .. 2024-06-02T00:00:00+05:30"},
      {kSouthern, 2024y / November / 3, "ambiguous/missing local midnight"},
      {kSouthern, 2024y / November / 2, "ambiguous/missing local midnight"},
      {kSouthern, 2024y / November / 4, "2024-11-04T00:00:00-02:00 .. 2024-11-05T00:00:00-02:00"},
      {kSouthern, 2024y / October / 1, "2024-10-01T00:00:00-03:00 .. 2024-10-02T00:00:00-03:00"},
      {kSouthern, 2025y / February / 15, "2025-02-15T00:00:00-02:00 .. 2025-02-16T00:00:00-03:00"},
      // Falling back at one in the morning shows midnight twice.
      {"<-03>3<-02>,M11.1.0/0,M2.3.0/1", 2025y / February / 16, "ambiguous/missing local midnight"},
      {"UTC", year::max() / December / 31, "invalid next day"},
      {"UTC", 2023y / February / 29, "ambiguous/missing local midnight"},
  };
  for (const auto& c : cases) EXPECT_EQ(bounds_under(c.tz, c.date), c.expected) << c.tz << " " << static_cast<int>(c.date.year());
}

}  // namespace
