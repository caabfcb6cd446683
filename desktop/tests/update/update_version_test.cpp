/*
 * Checks how version texts are parsed and how parsed versions are ordered under the semantic
 * versioning rules. Accepted texts make a round trip through parse_semantic_version and to_string,
 * and the ordering is tested in both directions.
 */
#include "desktop/update/update_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvo::desktop {
namespace {

TEST(SemanticVersion, AcceptsOnlyStrictVersions) {
  struct Case {
    const char* text;
    // The text expected after parsing and printing again; nullopt marks an input that must be
    // refused.
    std::optional<std::string> canonical;
  };
  // The numeric limit is tested from both sides: 18446744073709551615 is the largest unsigned
  // 64-bit value and is kept, while one more is refused instead of wrapping round to 0.
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"0.0.0", "0.0.0"},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
      {"1.0.0-alpha-1", "1.0.0-alpha-1"},
      {"1.0.0+001", "1.0.0+001"},  // build parts may have leading zeros
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3-a_b", std::nullopt},
      {"v1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3\n", std::nullopt},
      {"latest", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    EXPECT_EQ(parsed ? std::optional(to_string(*parsed)) : std::nullopt, c.canonical) << c.text;
  }
}

// Numeric parts compare as numbers, so beta.2 is below beta.11 and 1.9.0 below 1.10.0; comparing
// them as text would reverse both.
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {
      "0.9.99",         "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",   "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.9.0",
      "1.10.0",         "2.0.0",
  };
  // Compares neighbours only: twelve versions give eleven pairs, and the i + 1 bound keeps the
  // second index inside the array.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = parse_semantic_version(ascending[i]);
    const auto higher = parse_semantic_version(ascending[i + 1]);
    // Ends the test before the dereferences below if either text does not parse.
    ASSERT_TRUE(lower && higher) << ascending[i];
    EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater) << ascending[i];
  }
  // Build parts do not count.
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace tarvo::desktop
