/*
 * Turns the raw signs of a failed model request into decisions: an error for the turn, a delay, or
 * a yes or no. Both header judgements take a value through is_header_text and share
 * parse_http_date, which tries three parsers in turn; each walks its own DateReader, fills a
 * CivilTime and ends in to_time_point. Failure travels as an empty optional, so a malformed date
 * ends as "no delay" or "not the clock". Nothing is kept between calls, and the current time comes
 * in as `now`.
 */
#include "assistant/model/failure_codes.hpp"

#include "account/signing.hpp"
#include "common/json/json_reader.hpp"
#include "common/text/ascii.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace tarvo::assistant {
namespace {

using std::chrono::nanoseconds;

// Compared byte for byte, so a code in another letter case does not match.
constexpr std::array<std::string_view, 6> kUsageLimitCodes = {
    "insufficient_quota",           "credit_balance_exhausted",          "billing_hard_limit_reached",
    "project_spend_limit_exceeded", "organization_usage_limit_exceeded", "usage_limit_reached"};

// Accepts tab and printable ASCII. Bytes from 0x80 up fail whether char is signed (they are below
// ' ') or unsigned (they are above '~'). An empty value passes here and is turned down by the
// parsers.
bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// An optional "+", then decimal digits only. A count past 2^64 - 1 is still a
// count the server meant: it saturates, so a wait too long to hold is never
// read as no wait at all.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so nothing wraps. With value 1844674407370955161,
    // digit 5 gives exactly 2^64 - 1, while digit 6 lowers the bound by one and saturates. Once at
    // kMax the value stays there, but the loop runs on so that a later non-digit still rejects the
    // text.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

nanoseconds saturating(std::uint64_t count, std::uint64_t nanos_per_unit) {
  const auto limit = static_cast<std::uint64_t>(nanoseconds::max().count());
  // Dividing the limit avoids an overflowing product. For seconds the bound is 9223372036, so
  // 9223372037 already gives the maximum. `nanos_per_unit` must not be zero.
  if (count > limit / nanos_per_unit) return nanoseconds::max();
  return nanoseconds(static_cast<nanoseconds::rep>(count * nanos_per_unit));
}

// ---- HTTP dates: RFC 2822 (with RFC 1123), RFC 850 and asctime ----

class DateReader {
 public:
  // A cursor over text it does not own, so the text must outlive the reader. Each read skips
  // blanks first, which lets "17 : 01" pass as "17:01". A failed read does not rewind, which is
  // why each date parser starts with a fresh reader.
  explicit DateReader(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Digits without leading white space between them; `min`..`max` of them.
  std::optional<int> number(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
    skip_space();
    std::size_t start = pos_;
    int value = 0;
    // Stops after `max` digits and leaves the rest for the next read: number(2, 2) on "2026" gives
    // 20 and leaves "26". The callers ask for four digits at most, so the int cannot overflow.
    while (pos_ < text_.size() && pos_ - start < max && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ - start < min) return std::nullopt;
    if (count != nullptr) *count = pos_ - start;
    return value;
  }
  // Gives an empty string when no letter follows; no day, month or zone name matches that, so
  // callers need no separate check.
  std::string word() {
    skip_space();
    std::size_t start = pos_;
    while (pos_ < text_.size() && ((text_[pos_] >= 'A' && text_[pos_] <= 'Z') || (text_[pos_] >= 'a' && text_[pos_] <= 'z'))) {
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }
  bool peek_alpha() {
    skip_space();
    return pos_ < text_.size() && ((text_[pos_] >= 'A' && text_[pos_] <= 'Z') || (text_[pos_] >= 'a' && text_[pos_] <= 'z'));
  }
  bool peek_sign() {
    skip_space();
    return pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-');
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 falls in era -1 with yoe 399, where plain division
  // would give era 0 and a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. For 1970-01-01, y is 1969, era 4, yoe 369, doy
  // 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<int> month_number(std::string_view name) {
  constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    // The whole word must match, so "December" is refused; the result counts from 1.
    if (common::ascii_iequals(name, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// Offset east of UTC in minutes of a named zone (the obsolete forms included).
std::optional<int> named_zone_offset(std::string_view name) {
  struct Zone {
    std::string_view name;
    int minutes;
  };
  constexpr std::array<Zone, 11> kZones = {{{"UT", 0},
                                            {"GMT", 0},
                                            {"Z", 0},
                                            {"EST", -300},
                                            {"EDT", -240},
                                            {"CST", -360},
                                            {"CDT", -300},
                                            {"MST", -420},
                                            {"MDT", -360},
                                            {"PST", -480},
                                            {"PDT", -420}}};
  for (const Zone& zone : kZones) {
    if (common::ascii_iequals(name, zone.name)) return zone.minutes;
  }
  // Other military zones carry no reliable meaning; RFC 2822 reads them as +0000.
  if (name.size() == 1) return 0;
  return std::nullopt;
}

using TimePoint = std::chrono::system_clock::time_point;

// Fields as they were read. The parsers limit only the number of digits; ranges are checked in
// to_time_point.
struct CivilTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int offset_minutes;  // east of UTC
};

std::optional<TimePoint> to_time_point(const CivilTime& t) {
  static constexpr std::array<int, 12> kMonthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12) return std::nullopt;
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  const int month_days = t.month == 2 && !leap ? 28 : kMonthDays[static_cast<std::size_t>(t.month - 1)];
  // Second 60 is let through for leap seconds and rolls over: 23:59:60 becomes 00:00:00 of the
  // next day. Hour, minute and second need no lower bound because DateReader::number never gives a
  // negative value.
  if (t.day < 1 || t.day > month_days || t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  // An offset east of UTC is ahead of it, so it is subtracted: 12:00 with EST (-300) becomes 17:00
  // UTC.
  const std::int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second - t.offset_minutes * 60;
  // The clock counts nanoseconds, about 292 years either side of 1970: a
  // date past its reach is held at its end, so its wait is the longest one.
  using Seconds = std::chrono::seconds;
  constexpr std::int64_t kLast = std::chrono::duration_cast<Seconds>(TimePoint::max().time_since_epoch()).count();
  constexpr std::int64_t kFirst = std::chrono::duration_cast<Seconds>(TimePoint::min().time_since_epoch()).count();
  // Compared in whole seconds, before the conversion to the clock's finer ticks could overflow.
  if (seconds >= kLast) return TimePoint::max();
  if (seconds <= kFirst) return TimePoint::min();
  return TimePoint(Seconds(seconds));
}

bool is_day_name(std::string_view name, bool full) {
  constexpr std::array<std::string_view, 7> kDays = {"monday", "tuesday", "wednesday", "thursday",
                                                     "friday", "saturday", "sunday"};
  return std::any_of(kDays.begin(), kDays.end(), [&](std::string_view day) {
    // `full` picks the RFC 850 spelling ("Tuesday"); otherwise only the three-letter form matches.
    return common::ascii_iequals(name, full ? day : day.substr(0, 3));
  });
}

// "hh:mm" with an optional ":ss".
bool read_clock(DateReader& reader, CivilTime& t) {
  // Exactly two digits for each part, so "7:01" is refused. On false `t` may be partly filled, and
  // callers give up on the text.
  const auto hour = reader.number(2, 2);
  if (!hour || !reader.take(':')) return false;
  const auto minute = reader.number(2, 2);
  if (!minute) return false;
  t.hour = *hour;
  t.minute = *minute;
  t.second = 0;
  if (reader.take(':')) {
    const auto second = reader.number(2, 2);
    if (!second) return false;
    t.second = *second;
  }
  return true;
}

// RFC 2822, of which the HTTP date (RFC 1123) is one form.
std::optional<TimePoint> parse_rfc2822(std::string_view text) {
  DateReader reader(text);
  if (reader.peek_alpha()) {
    // The weekday may be missing, but a leading word must be a short day name with a comma. This
    // turns away both other date forms: RFC 850 spells the day out and asctime has no comma.
    if (!is_day_name(reader.word(), false) || !reader.take(',')) return std::nullopt;
  }
  CivilTime t{};
  const auto day = reader.number(1, 2);
  const auto month = month_number(reader.word());
  std::size_t year_digits = 0;
  auto year = reader.number(2, 4, &year_digits);
  if (!day || !month || !year) return std::nullopt;
  // Short years are widened by their digit count, not their value: "26" is 2026, "50" is 1950,
  // "126" is 2026, while "0026" stays year 26.
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  if (year_digits == 3) *year += 1900;
  t.day = *day;
  t.month = *month;
  t.year = *year;
  if (!read_clock(reader, t)) return std::nullopt;
  if (reader.peek_sign()) {
    const bool negative = reader.take('-');
    if (!negative) reader.take('+');
    const auto zone = reader.number(4, 4);
    // The four digits are hhmm, not a count: "+0530" reads as 530, then 5 * 60 + 30 gives 330
    // minutes. A minute part above 59 is refused.
    if (!zone || *zone % 100 > 59) return std::nullopt;
    t.offset_minutes = (*zone / 100) * 60 + *zone % 100;
    if (negative) t.offset_minutes = -t.offset_minutes;
  } else {
    // A zone is required; with none, word() is empty and the lookup fails.
    const auto zone = named_zone_offset(reader.word());
    if (!zone) return std::nullopt;
    t.offset_minutes = *zone;
  }
  if (!reader.at_end()) return std::nullopt;
  return to_time_point(t);
}

// RFC 850 ("Tuesday, 29-Dec-26 17:01:06 GMT"). A two-digit year more than
// 50 years ahead of `now` is the latest past year with those digits.
std::optional<TimePoint> parse_rfc850(std::string_view text, TimePoint now) {
  DateReader reader(text);
  if (!is_day_name(reader.word(), true) || !reader.take(',')) return std::nullopt;
  CivilTime t{};
  const auto day = reader.number(2, 2);
  if (!day || !reader.take('-')) return std::nullopt;
  const auto month = month_number(reader.word());
  if (!month || !reader.take('-')) return std::nullopt;
  const auto year = reader.number(2, 2);
  if (!year || !read_clock(reader, t) || !common::ascii_iequals(reader.word(), "GMT") || !reader.at_end()) {
    return std::nullopt;
  }
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now));
  const int this_year = static_cast<int>(today.year());
  int full_year = this_year - this_year % 100 + *year;
  // With `now` in 2026, "76" stays 2076, exactly 50 years ahead, and "80" becomes 1980.
  if (full_year > this_year + 50) full_year -= 100;
  t.day = *day;
  t.month = *month;
  t.year = full_year;
  return to_time_point(t);
}

// The C library's asctime() form ("Tue Dec 29 17:01:06 2026"), in UTC; a
// one-digit day is padded with a space.
std::optional<TimePoint> parse_asctime(std::string_view text) {
  DateReader reader(text);
  if (!is_day_name(reader.word(), false)) return std::nullopt;
  // This form names no zone, so the zeroed offset_minutes stands for UTC.
  CivilTime t{};
  const auto month = month_number(reader.word());
  const auto day = reader.number(1, 2);
  if (!month || !day || !read_clock(reader, t)) return std::nullopt;
  const auto year = reader.number(4, 4);
  if (!year || !reader.at_end()) return std::nullopt;
  t.day = *day;
  t.month = *month;
  t.year = *year;
  return to_time_point(t);
}

// At most one form can accept a given text, so the order does not change the result. Only RFC 850
// needs `now`, to pick the century.
std::optional<TimePoint> parse_http_date(std::string_view text, TimePoint now) {
  if (auto when = parse_rfc2822(text)) return when;
  if (auto when = parse_rfc850(text, now)) return when;
  return parse_asctime(text);
}

}  // namespace

ChatError stream_read_error(const StreamIoError& error) {
  if (error.wrapped) return *error.wrapped;
  return ChatError::BadJson{"stream read: " + error.text};
}

std::optional<nanoseconds> stream_retry_after_delay(const account::HttpHeaders& headers,
                                                    std::chrono::system_clock::time_point now) {
  // An unreadable "retry-after-ms" does not end the search: "soon" beside "retry-after: 2" still
  // gives 2 s. A count of 0 is a delay of zero, which differs from no hint.
  if (const auto millis = account::find_header(headers, "retry-after-ms"); millis && is_header_text(*millis)) {
    if (const auto count = parse_unsigned(*millis)) return saturating(*count, 1'000'000);
  }
  const auto value = account::find_header(headers, "retry-after");
  if (!value || !is_header_text(*value)) return std::nullopt;
  if (const auto seconds = parse_unsigned(*value)) return saturating(*seconds, 1'000'000'000);
  const auto when = parse_http_date(*value, now);
  // A date equal to `now` passes and gives a delay of zero.
  if (!when || *when < now) return std::nullopt;
  // Before 1970 the distance to a date far ahead can pass what nanoseconds hold.
  const std::int64_t until = when->time_since_epoch().count();
  const std::int64_t from = now.time_since_epoch().count();
  // The sum cannot overflow because `from` is negative here. For `from` at or above zero the plain
  // difference fits, as `until` is not below it.
  if (from < 0 && until > std::numeric_limits<std::int64_t>::max() + from) return nanoseconds::max();
  return nanoseconds(until - from);
}

bool refused_for_the_clock(std::uint16_t status, const account::HttpHeaders& headers,
                           std::chrono::system_clock::time_point now) {
  if (status != 400 && status != 401 && status != 403) return false;
  // Two Date headers disagree with each other or say nothing more than
  // one; neither is taken as the service's clock.
  const auto dates = std::count_if(headers.begin(), headers.end(),
                                   [](const auto& header) { return common::ascii_iequals(header.first, "date"); });
  if (dates != 1) return false;
  const auto value = account::find_header(headers, "date");
  if (!value || !is_header_text(*value)) return false;
  const auto when = parse_http_date(*value, now);
  if (!when) return false;
  // In whole seconds, so that dates at the clock's ends cannot overflow.
  const auto seconds = [](TimePoint at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  };
  const std::int64_t service = seconds(*when);
  const std::int64_t here = seconds(now);
  // The smaller is taken from the larger in unsigned arithmetic, which stays right across 1970:
  // 100 and -20 are 120 apart.
  const std::uint64_t apart = service >= here ? static_cast<std::uint64_t>(service) - static_cast<std::uint64_t>(here)
                                              : static_cast<std::uint64_t>(here) - static_cast<std::uint64_t>(service);
  // A gap of exactly the lifetime does not count as a clock problem.
  return apart > account::kSignatureLifetimeSeconds;
}

bool is_key_refused_code(std::string_view code) { return code == "invalid_api_key"; }

bool is_usage_limit_code(std::string_view code) {
  return std::find(kUsageLimitCodes.begin(), kUsageLimitCodes.end(), code) != kUsageLimitCodes.end();
}

bool is_usage_limit_error_body(std::string_view body) {
  const nlohmann::json parsed = common::parse_json_or_discarded(body);
  // A body that is not JSON parses to a discarded value, which is no object either, so it ends
  // here as false.
  if (!parsed.is_object()) return false;
  const auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_object()) return false;
  auto names_limit = [&](std::string_view member) {
    const auto found = error->find(member);
    // The type is tested before get_ref, which throws on a non-string. A null "code" therefore
    // still leaves "type" to decide.
    return found != error->end() && found->is_string() && is_usage_limit_code(found->get_ref<const std::string&>());
  };
  return names_limit("code") || names_limit("type");
}

}  // namespace tarvo::assistant
