#include "common/text/version_triple.hpp"

#include <gtest/gtest.h>

namespace tarvo::common {
namespace {

TEST(VersionTriple, ReadsLeadingDigitsOfTheFirstThreePieces) {
  struct Case {
    std::string_view text;
    VersionTriple expected;
  };
  const Case cases[] = {
      {"3.11.4", {3, 11, 4}},      {"v2.1", {0, 1, 0}},          {"1.2.3.4", {1, 2, 3}},
      {"2.0rc1", {2, 0, 0}},       {"", {0, 0, 0}},              {"7", {7, 0, 0}},
      {"1..5", {1, 0, 5}},         {"4294967295.1", {4294967295u, 1, 0}},
      {"4294967296.1", {0, 1, 0}}, {"99999999999999999999.2.3", {0, 2, 3}},
      {"+1.-2. 3", {0, 0, 0}},     {"10.20.30-beta.4", {10, 20, 30}},
  };
  for (const Case& c : cases) {
    const VersionTriple got = parse_version_triple(c.text);
    EXPECT_EQ(got, c.expected) << c.text << " gave " << got.major << "." << got.minor << "." << got.patch;
  }
}

TEST(VersionTriple, ComparesByNumberMajorFirst) {
  struct Case {
    std::string_view left;
    std::string_view right;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"1.10", "1.9", std::strong_ordering::greater},
      {"1.2", "1.2.0", std::strong_ordering::equal},
      {"", "0", std::strong_ordering::equal},
      {"2.0.0", "10.0.0", std::strong_ordering::less},
      {"3.12.0", "3.11.9", std::strong_ordering::greater},
      {"1.2.3.9", "1.2.3.1", std::strong_ordering::equal},
      {"4294967295", "4294967294", std::strong_ordering::greater},
      {"0.0.1", "0.0.0", std::strong_ordering::greater},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(compare_versions(c.left, c.right) == c.expected) << c.left << " vs " << c.right;
  }
}

}  // namespace
}  // namespace tarvo::common
