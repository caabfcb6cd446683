/*
 * Finds the instants at which a local day starts and ends, and formats instants as local time.
 * Each midnight is found by asking the C library for an instant and converting it back to check
 * that the clock really reads midnight then. local_day_bounds does this separately for the date
 * and the day after, so a day with a clock change comes out as 23 or 25 hours, not a fixed 24.
 */
#include "assistant/records/local_day_bounds.hpp"

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <string_view>

namespace tarvo::assistant {
namespace {

using namespace std::chrono;

// The one instant at which the local clock reads midnight of `date`. The C
// library is asked under both daylight states: a midnight that is skipped
// comes back as another wall time under either, one that is repeated comes
// back as two instants.
std::optional<LocalDateTime> local_midnight(year_month_day date) {
  if (!date.ok()) return std::nullopt;
  std::optional<LocalDateTime> found;
  for (const int daylight : {0, 1}) {
    std::tm wanted{};
    // std::tm counts years from 1900 and months from 0, so February 2024 becomes 124 and 1.
    wanted.tm_year = static_cast<int>(date.year()) - 1900;
    wanted.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    wanted.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    wanted.tm_isdst = daylight;
    // mktime rewrites its argument to a normalised time, so it works on a copy and `wanted` stays
    // intact for the comparison below.
    std::tm probe = wanted;
    const std::time_t instant = std::mktime(&probe);
    std::tm back{};
    if (localtime_r(&instant, &back) == nullptr) continue;
    // This comparison, not mktime's return value, decides whether the instant counts. On an
    // ordinary day the wrong daylight state either yields the same instant or fails here.
    const bool is_midnight = back.tm_year == wanted.tm_year && back.tm_mon == wanted.tm_mon &&
                             back.tm_mday == wanted.tm_mday && back.tm_hour == 0 && back.tm_min == 0 &&
                             back.tm_sec == 0;
    if (!is_midnight) continue;
    const LocalDateTime candidate{sys_seconds(seconds(instant)), seconds(back.tm_gmtoff)};
    // Both daylight states gave a true midnight but at different instants, so neither can be
    // preferred.
    if (found && found->instant != candidate.instant) return std::nullopt;
    found = candidate;
  }
  return found;
}

std::string format_local(const LocalDateTime& time, std::string_view before_clock, std::string_view before_offset) {
  const auto local = local_seconds((time.instant + time.utc_offset).time_since_epoch());
  // floor, not truncation, keeps times before 1970 right: one second before the epoch falls on the
  // previous day at 23:59:59.
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss clock(local - day);
  const auto offset_minutes = duration_cast<minutes>(time.utc_offset).count();
  // The sign is printed apart from the digits. An offset of -1800 seconds gives -30 minutes and
  // prints as -00:30, where a signed hour of 0 would lose the minus.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}{}{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), before_clock,
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(), before_offset,
                     offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

}  // namespace

std::string LocalDateTime::text() const { return format_local(*this, "T", ""); }

std::string LocalDateTime::spaced_text() const { return format_local(*this, " ", " "); }

LocalDateTime local_date_time(sys_seconds instant) {
  const std::time_t whole = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm local{};
  // When the C library cannot convert the instant, it is shown with offset zero, as UTC.
  if (localtime_r(&whole, &local) == nullptr) return LocalDateTime{instant, seconds(0)};
  return LocalDateTime{instant, seconds(local.tm_gmtoff)};
}

tl::expected<DayBounds, std::string> local_day_bounds(year_month_day date) {
  const auto start = local_midnight(date);
  if (!start) return tl::unexpected(std::string(kAmbiguousMidnight));
  // Adding a day would pass year::max(), so this has to be tested before the sum below. The start
  // is looked up earlier, so its failure is the one reported if both apply.
  if (date == year::max() / December / 31) return tl::unexpected(std::string(kInvalidNextDay));
  // Going through sys_days carries over month and year ends: 31 January plus one day is 1
  // February.
  const auto end = local_midnight(year_month_day(sys_days(date) + days(1)));
  if (!end) return tl::unexpected(std::string(kAmbiguousMidnight));
  return DayBounds{*start, *end};
}

}  // namespace tarvo::assistant
