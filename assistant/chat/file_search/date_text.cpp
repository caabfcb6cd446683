#include "assistant/chat/file_search/date_text.hpp"

#include "common/try.hpp"

namespace tarvo::assistant {

namespace {

using namespace std::chrono;

using Failure = tl::unexpected<std::string>;

Failure fail(std::string_view text) { return Failure(std::string(text)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between `min` and `max` digits from the front of `rest`. Too short a
// text to hold `min` characters ends early; a non-digit before `min` digits
// is an invalid character.
tl::expected<std::int64_t, std::string> read_number(std::string_view& rest, std::size_t min, std::size_t max) {
  if (rest.size() < min) return fail(kParseTooShort);
  std::int64_t value = 0;
  std::size_t count = 0;
  while (count < max && count < rest.size() && is_digit(rest[count])) {
    value = value * 10 + (rest[count] - '0');
    ++count;
  }
  if (count < min) return fail(kParseInvalid);
  rest.remove_prefix(count);
  return value;
}

tl::expected<void, std::string> read_char(std::string_view& rest, char wanted) {
  if (rest.empty()) return fail(kParseTooShort);
  if (rest.front() != wanted) return fail(kParseInvalid);
  rest.remove_prefix(1);
  return {};
}

// Each field is checked against its own range as it is read, the whole date
// after all fields are read.
tl::expected<void, std::string> in_range(std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value < low || value > high) return fail(kParseOutOfRange);
  return {};
}

struct DateFields {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
};

// Every field within its range, yet no such day: a 29 February outside a
// leap year, a 31st of a month of thirty days.
tl::expected<year_month_day, std::string> existing_date(const DateFields& fields) {
  const year_month_day date{year(static_cast<int>(fields.year)), month(static_cast<unsigned>(fields.month)),
                            day(static_cast<unsigned>(fields.day))};
  if (!date.ok()) return fail(kParseImpossible);
  return date;
}

tl::expected<DateFields, std::string> read_date(std::string_view& rest, std::size_t year_min) {
  const std::int64_t year_value = TRY(read_number(rest, year_min, 4));
  TRY(read_char(rest, '-'));
  const std::int64_t month_value = TRY(read_number(rest, year_min == 4 ? 2 : 1, 2));
  TRY(in_range(month_value, 1, 12));
  TRY(read_char(rest, '-'));
  const std::int64_t day_value = TRY(read_number(rest, year_min == 4 ? 2 : 1, 2));
  TRY(in_range(day_value, 1, 31));
  return DateFields{year_value, month_value, day_value};
}

// "Z", "z", or "+hh:mm" / "-hh:mm" with the minutes below 60; the offset in
// seconds east of UTC.
tl::expected<std::int64_t, std::string> read_offset(std::string_view& rest) {
  if (rest.empty()) return fail(kParseTooShort);
  if (rest.front() == 'Z' || rest.front() == 'z') {
    rest.remove_prefix(1);
    return 0;
  }
  if (rest.front() != '+' && rest.front() != '-') return fail(kParseInvalid);
  const bool negative = rest.front() == '-';
  rest.remove_prefix(1);
  if (rest.size() < 2) return fail(kParseTooShort);
  if (!is_digit(rest[0]) || !is_digit(rest[1])) return fail(kParseInvalid);
  const std::int64_t hours = (rest[0] - '0') * 10 + (rest[1] - '0');
  rest.remove_prefix(2);
  TRY(read_char(rest, ':'));
  if (rest.size() < 2) return fail(kParseTooShort);
  if (!is_digit(rest[0]) || !is_digit(rest[1])) return fail(kParseInvalid);
  if (rest[0] > '5') return fail(kParseOutOfRange);
  const std::int64_t minutes = (rest[0] - '0') * 10 + (rest[1] - '0');
  rest.remove_prefix(2);
  if (hours > 23) return fail(kParseOutOfRange);
  const std::int64_t offset = hours * 3600 + minutes * 60;
  return negative ? -offset : offset;
}

}  // namespace

tl::expected<year_month_day, std::string> parse_calendar_day(std::string_view text) {
  std::string_view rest = text;
  auto fields = read_date(rest, 1);
  if (!fields) return Failure(fields.error());
  if (!rest.empty()) return fail(kParseTooLong);
  return existing_date(*fields);
}

tl::expected<std::int64_t, std::string> parse_rfc3339_seconds(std::string_view text) {
  std::string_view rest = text;
  auto fields = read_date(rest, 4);
  if (!fields) return Failure(fields.error());
  if (rest.empty()) return fail(kParseTooShort);
  if (rest.front() != 'T' && rest.front() != 't' && rest.front() != ' ') return fail(kParseInvalid);
  rest.remove_prefix(1);
  const std::int64_t hour = TRY(read_number(rest, 2, 2));
  TRY(in_range(hour, 0, 23));
  TRY(read_char(rest, ':'));
  const std::int64_t minute = TRY(read_number(rest, 2, 2));
  TRY(in_range(minute, 0, 59));
  TRY(read_char(rest, ':'));
  const std::int64_t second = TRY(read_number(rest, 2, 2));
  // A leap second reads as the last second of its minute.
  TRY(in_range(second, 0, 60));
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    // The fraction is dropped; at least one digit must be there.
    TRY(read_number(rest, 1, 9));
    while (!rest.empty() && is_digit(rest.front())) rest.remove_prefix(1);
  }
  const std::int64_t offset = TRY(read_offset(rest));
  if (!rest.empty()) return fail(kParseTooLong);
  auto date = existing_date(*fields);
  if (!date) return Failure(date.error());
  const std::int64_t local = static_cast<std::int64_t>(sys_days(*date).time_since_epoch().count()) * 86400 +
                             hour * 3600 + minute * 60 + (second == 60 ? 59 : second);
  return local - offset;
}

}  // namespace tarvo::assistant
