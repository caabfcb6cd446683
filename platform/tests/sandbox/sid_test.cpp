/*
 * Checks that SID text is parsed strictly and printed back unchanged, and that random capability
 * SIDs are well formed and distinct.
 */
#include "platform/sid/sid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarvo::platform {
namespace {

TEST(Sid, ParsesOnlyTheTextForm) {
  struct Case {
    const char* text;
    bool valid;
  } const cases[] = {
      {"S-1-5-21-1-2-3-4", true},
      {"S-1-1-0", true},
      {"S-1-22-2-1000", true},
      {"S-1-5-21-4294967295-0-0-0", true},
      {"S-1-5-21-4294967296-0-0-0", false},  // sub-authority beyond 32 bits
      {"S-1-5-21--1-2", false},
      {"S-1-5-21-1-2-", false},
      {"S-1-", false},
      {"s-1-5-18", false},
      {"S-2-5-18", false},
      {"S-1-5-x", false},
      {"S-1-5-+3", false},
      {"S-1-0-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", true},
      {"S-1-0-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false},  // sixteen sub-authorities
  };
  for (const auto& c : cases) {
    const auto sid = Sid::parse(c.text);
    EXPECT_EQ(sid.has_value(), c.valid) << c.text;
    if (sid) {
      // Holds the round trip exact: an accepted text must come back character for character.
      EXPECT_EQ(sid->text(), c.text);
    }
  }
}

TEST(Sid, CapabilitiesAreFreshFourPartDomainIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Sid sid = Sid::random_capability();
    ASSERT_TRUE(sid.text().starts_with("S-1-5-21-")) << sid.text();
    // Seven dashes are three in "S-1-5-21" plus one before each of the four parts that follow.
    EXPECT_EQ(std::count(sid.text().begin(), sid.text().end(), '-'), 7) << sid.text();
    EXPECT_TRUE(Sid::parse(sid.text())) << sid.text();
    seen.insert(sid.text());
  }
  // The set drops duplicates, so a single repeated identifier would leave fewer than 64.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace tarvo::platform
