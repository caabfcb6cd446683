#include "common/time/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using tarvo::common::exact_fraction;
using tarvo::common::format_rfc3339;
using tarvo::common::parse_rfc3339;
using tarvo::common::SecondsFraction;
using tarvo::common::SystemTime;

SystemTime at_nanos(int64_t nanos) { return SystemTime(std::chrono::nanoseconds(nanos)); }

TEST(Time, FormatsUtcAcrossTheWholeRange) {
  struct Case {
    int64_t nanos;
    SecondsFraction fraction;
    std::string text;
  };
  constexpr int64_t kSecond = 1'000'000'000;
  const Case cases[] = {
      {0, SecondsFraction::None, "1970-01-01T00:00:00Z"},
      {1797531622 * kSecond, SecondsFraction::None, "2026-12-17T18:20:22Z"},
      {1709208000 * kSecond, SecondsFraction::None, "2024-02-29T12:00:00Z"},
      {951868799 * kSecond, SecondsFraction::None, "2000-02-29T23:59:59Z"},
      {4107542400 * kSecond, SecondsFraction::None, "2100-03-01T00:00:00Z"},  // 2100 is no leap year
      {-2203891200 * kSecond, SecondsFraction::None, "1900-03-01T00:00:00Z"},
      {-14182940 * kSecond, SecondsFraction::Millis, "1969-07-20T20:17:40.000Z"},
      // Before 1970 the fraction still counts forward from the second.
      {-1, SecondsFraction::None, "1969-12-31T23:59:59Z"},
      {-1, SecondsFraction::Nanos, "1969-12-31T23:59:59.999999999Z"},
      {-1'500'000, SecondsFraction::Millis, "1969-12-31T23:59:59.998Z"},
      // Fractions are cut, never rounded up into the next second.
      {kSecond + 999'999'999, SecondsFraction::Millis, "1970-01-01T00:00:01.999Z"},
      {kSecond + 123'456'789, SecondsFraction::Micros, "1970-01-01T00:00:01.123456Z"},
      {kSecond + 123'456'789, SecondsFraction::Nanos, "1970-01-01T00:00:01.123456789Z"},
      {std::numeric_limits<int64_t>::max(), SecondsFraction::Nanos, "2262-04-11T23:47:16.854775807Z"},
      {std::numeric_limits<int64_t>::min(), SecondsFraction::Nanos, "1677-09-21T00:12:43.145224192Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(at_nanos(c.nanos), c.fraction), c.text) << c.nanos;
  }
}

TEST(Time, ExactFractionIsTheFewestDigitsThatHoldTheTime) {
  struct Case {
    int64_t nanos;
    SecondsFraction fraction;
  };
  const Case cases[] = {
      {0, SecondsFraction::None},
      {1797531622'000'000'000, SecondsFraction::None},
      {1797531622'120'000'000, SecondsFraction::Millis},
      {1797531622'000'001'000, SecondsFraction::Micros},
      {1797531622'000'000'001, SecondsFraction::Nanos},
      {-1'000'000'000, SecondsFraction::None},
      {-1'000'000, SecondsFraction::Millis},
      {-1, SecondsFraction::Nanos},
      {std::numeric_limits<int64_t>::max(), SecondsFraction::Nanos},
      // The clock's first second: the whole second below it is outside the
      // range, so the fraction must be found without forming that second.
      {std::numeric_limits<int64_t>::min(), SecondsFraction::Nanos},
      {std::numeric_limits<int64_t>::min() + 775'808, SecondsFraction::Millis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exact_fraction(at_nanos(c.nanos)), c.fraction) << c.nanos;
  }
}

TEST(Time, ParsesOffsetsAndFractions) {
  struct Case {
    std::string text;
    int64_t nanos;
  };
  const Case cases[] = {
      {"2026-12-17T18:20:22Z", 1797531622'000'000'000},
      {"2026-12-17t18:20:22z", 1797531622'000'000'000},
      {"2026-12-17T19:20:22+01:00", 1797531622'000'000'000},
      {"2026-12-17T17:50:22-00:30", 1797531622'000'000'000},
      {"2026-12-17T18:20:22.5Z", 1797531622'500'000'000},
      {"2026-12-17T18:20:22.123456789123Z", 1797531622'123'456'789},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"2024-02-29T12:00:00Z", 1709208000'000'000'000},
      {"2262-04-11T23:47:16.854775807Z", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->time_since_epoch().count(), c.nanos) << c.text;
  }
}

TEST(Time, RefusesMalformedOrUnrepresentableTimes) {
  const char* bad[] = {
      "2023-02-29T00:00:00Z",  // not a leap year
      "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z",
      "2016-12-31T23:59:60Z",  // leap second
      "2024-01-01T00:00:00",   // no zone
      "2024-01-01T00:00:00+0100", "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00.Z",
      "2024-01-01T00:00:00Z trailing", "2024-1-01T00:00:00Z", "2024-01-01 00:00:00Z",
      "2262-04-11T23:47:16.854775808Z", "1600-01-01T00:00:00Z", "",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
  EXPECT_EQ(parse_rfc3339("2024-01-01T00:00:00").error(),
            "invalid RFC 3339 time \"2024-01-01T00:00:00\": expected Z or an offset");
}

TEST(Time, UnixNumbersRoundTowardsThePast) {
  using tarvo::common::unix_millis;
  using tarvo::common::unix_seconds;
  EXPECT_EQ(unix_seconds(at_nanos(1'999'999'999)), 1);
  EXPECT_EQ(unix_seconds(at_nanos(-1)), -1);
  EXPECT_EQ(unix_millis(at_nanos(-1)), -1);
  EXPECT_EQ(unix_millis(at_nanos(1'234'567'890)), 1234);
  EXPECT_EQ(format_rfc3339(*tarvo::common::from_unix_seconds(1797531622)), "2026-12-17T18:20:22Z");
}

// The clock holds nanoseconds in 64 bits; numbers past either end are
// refused instead of wrapping around into some other time.
TEST(Time, NumbersAndTextsAtTheEndsOfTheClockRange) {
  using tarvo::common::from_unix_seconds;
  using tarvo::common::parse_rfc3339;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    tl::expected<tarvo::common::SystemTime, std::string> time;
    std::optional<int64_t> nanos;  // none: refused
  };
  const Case cases[] = {
      {"last whole second", from_unix_seconds(9'223'372'036), 9'223'372'036'000'000'000},
      {"one second past the end", from_unix_seconds(9'223'372'037), std::nullopt},
      {"first whole second", from_unix_seconds(-9'223'372'036), -9'223'372'036'000'000'000},
      {"one second before the start", from_unix_seconds(-9'223'372'037), std::nullopt},
      {"largest seconds", from_unix_seconds(kMax), std::nullopt},
      {"smallest seconds", from_unix_seconds(kMin), std::nullopt},
      {"last instant as text", parse_rfc3339("2262-04-11T23:47:16.854775807Z"), kMax},
      {"first instant as text", parse_rfc3339("1677-09-21T00:12:43.145224192Z"), kMin},
      {"one before the first instant", parse_rfc3339("1677-09-21T00:12:43.145224191Z"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.nanos) {
      ASSERT_TRUE(c.time) << c.time.error();
      EXPECT_EQ(c.time->time_since_epoch().count(), *c.nanos);
    } else {
      ASSERT_FALSE(c.time);
      EXPECT_NE(c.time.error().find("outside the years 1677 to 2262"), std::string::npos) << c.time.error();
    }
  }
}

}  // namespace
