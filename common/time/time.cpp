/*
 * Converts nanosecond clock times to and from RFC 3339 text and Unix numbers. Formatting splits
 * the count into days, second of the day and nanoseconds, each brought to a non-negative
 * remainder. Parsing reads the fields from left to right through one shared position, then applies
 * the offset and builds the count. Both ways of making a time from outside numbers pass through
 * from_nanos, which holds the range check.
 */
#include "common/time/time.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

namespace tarvo::common {

namespace chr = std::chrono;

SecondsFraction exact_fraction(SystemTime time) {
  // Plain integers, as in format_rfc3339: in the clock's first second the
  // whole second below a time lies outside the range, and subtracting it in
  // nanoseconds would overflow.
  int64_t nanos = time.time_since_epoch().count() % 1'000'000'000;
  // The % operator keeps the sign of the count, so 1 ns before 1970 gives -1, which becomes
  // 999,999,999.
  if (nanos < 0) nanos += 1'000'000'000;
  if (nanos == 0) return SecondsFraction::None;
  // The coarser unit is tested first, because a multiple of 1,000,000 is also a multiple of 1,000
  // and would otherwise be reported as Micros.
  if (nanos % 1'000'000 == 0) return SecondsFraction::Millis;
  if (nanos % 1'000 == 0) return SecondsFraction::Micros;
  return SecondsFraction::Nanos;
}

std::string format_rfc3339(SystemTime time, SecondsFraction fraction) {
  // Split with plain integers: near the ends of the range, converting whole
  // days or seconds back into nanoseconds would overflow.
  const int64_t count = time.time_since_epoch().count();
  int64_t seconds = count / 1'000'000'000;
  int64_t nanos = count % 1'000'000'000;
  // Division rounds towards zero, so times before 1970 need a borrow: a count of -1 gives seconds
  // 0 and nanos -1, corrected to -1 and 999,999,999. The days below borrow the same way, giving
  // day -1 and second 86,399, which prints as 1969-12-31T23:59:59.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  int64_t days = seconds / 86'400;
  int64_t second_of_day = seconds % 86'400;
  if (second_of_day < 0) {
    second_of_day += 86'400;
    days -= 1;
  }
  const chr::year_month_day date{chr::sys_days(chr::days(days))};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 second_of_day / 3'600, second_of_day / 60 % 60, second_of_day % 60);
  switch (fraction) {
    case SecondsFraction::None:
      break;
    case SecondsFraction::Millis:
      // Integer division does the cutting: 999,999,999 ns prints as .999 and never carries into
      // the seconds already written.
      text += fmt::format(".{:03}", nanos / 1'000'000);
      break;
    case SecondsFraction::Micros:
      text += fmt::format(".{:06}", nanos / 1'000);
      break;
    case SecondsFraction::Nanos:
      text += fmt::format(".{:09}", nanos);
      break;
  }
  text += 'Z';
  return text;
}

namespace {

// Reads exactly `count` digits at `at`, advancing it.
bool read_digits(std::string_view text, size_t& at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  const char* first = text.data() + at;
  // Checking each character first keeps out a minus sign, which from_chars would accept for an
  // int.
  for (size_t i = 0; i < count; ++i) {
    if (first[i] < '0' || first[i] > '9') return false;
  }
  std::from_chars(first, first + count, value);
  at += count;
  return true;
}

bool expect_char(std::string_view text, size_t& at, char lower, char upper = '\0') {
  if (at >= text.size() || (text[at] != lower && text[at] != upper)) return false;
  ++at;
  return true;
}

constexpr std::string_view kOutsideRange = "outside the years 1677 to 2262";

// Takes 128 bits so that the caller's multiplication by 1,000,000,000 cannot overflow before the
// range is compared; the narrowing cast runs only once the value is known to fit.
std::optional<SystemTime> from_nanos(__int128 nanos) {
  if (nanos < std::numeric_limits<int64_t>::min() || nanos > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return SystemTime(chr::nanoseconds(static_cast<int64_t>(nanos)));
}

tl::unexpected<std::string> invalid(std::string_view text, std::string_view why) {
  return tl::unexpected(fmt::format("invalid RFC 3339 time \"{}\": {}", text, why));
}

}  // namespace

tl::expected<SystemTime, std::string> parse_rfc3339(std::string_view text) {
  size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, at, 4, year) || !expect_char(text, at, '-') || !read_digits(text, at, 2, month) ||
      !expect_char(text, at, '-') || !read_digits(text, at, 2, day) || !expect_char(text, at, 't', 'T') ||
      !read_digits(text, at, 2, hour) || !expect_char(text, at, ':') || !read_digits(text, at, 2, minute) ||
      !expect_char(text, at, ':') || !read_digits(text, at, 2, second)) {
    return invalid(text, "expected YYYY-MM-DDTHH:MM:SS");
  }
  const chr::year_month_day date{chr::year(year), chr::month(static_cast<unsigned>(month)),
                                 chr::day(static_cast<unsigned>(day))};
  // Catches what two digits alone allow, such as month 13, day 00 or 29 February in a common year.
  if (!date.ok()) return invalid(text, "no such date");
  if (hour > 23 || minute > 59 || second > 59) return invalid(text, "no such time of day");

  int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const size_t first = at;
    // The first digit is worth 100,000,000 ns, so ".5" gives 500,000,000. After nine digits the
    // scale reaches 0, and further digits are consumed but add nothing.
    int64_t scale = 100'000'000;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) nanos += (text[at] - '0') * scale;
    if (at == first) return invalid(text, "empty fraction of a second");
  }

  int offset_minutes = 0;
  if (!expect_char(text, at, 'z', 'Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return invalid(text, "expected Z or an offset");
    const int sign = text[at++] == '-' ? -1 : 1;
    int offset_hours = 0, offset_mins = 0;
    if (!read_digits(text, at, 2, offset_hours) || !expect_char(text, at, ':') ||
        !read_digits(text, at, 2, offset_mins) || offset_hours > 23 || offset_mins > 59) {
      return invalid(text, "offset must be +HH:MM or -HH:MM");
    }
    // The sign covers hours and minutes together: "-01:30" is -90 minutes.
    offset_minutes = sign * (offset_hours * 60 + offset_mins);
  }
  if (at != text.size()) return invalid(text, "unexpected text at the end");

  // Whole seconds fit easily; the nanosecond count of the result may not.
  // It is formed in 128 bits so that the first instant of the range, whose
  // whole seconds alone fall below it, is still read.
  const int64_t seconds = chr::sys_days(date).time_since_epoch().count() * 86'400 + hour * 3'600 + minute * 60 +
                          second - int64_t{offset_minutes} * 60;
  // The earliest instant has whole seconds of -9,223,372,037, too low alone in nanoseconds; adding
  // its 145,224,192 ns lands exactly on the 64-bit minimum.
  auto time = from_nanos(static_cast<__int128>(seconds) * 1'000'000'000 + nanos);
  if (!time) return invalid(text, kOutsideRange);
  return *time;
}

// Uses floor because duration_cast would round towards zero: half a second before 1970 is -1 here,
// not 0.
int64_t unix_seconds(SystemTime time) { return chr::floor<chr::seconds>(time.time_since_epoch()).count(); }

int64_t unix_millis(SystemTime time) { return chr::floor<chr::milliseconds>(time.time_since_epoch()).count(); }

tl::expected<SystemTime, std::string> from_unix_seconds(int64_t seconds) {
  // The largest number accepted is 9,223,372,036; one second more exceeds the 64-bit nanosecond
  // count and is refused.
  auto time = from_nanos(static_cast<__int128>(seconds) * 1'000'000'000);
  if (!time) return tl::unexpected(fmt::format("Unix time {} s is {}", seconds, kOutsideRange));
  return *time;
}

int64_t now_unix_millis() { return unix_millis(chr::system_clock::now()); }

}  // namespace tarvo::common
