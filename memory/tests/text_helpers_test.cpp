#include "memory/text_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::memory {
namespace {

TEST(TextHelpers, FullTextTermsKeepOnlyWordCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> terms;
  };
  std::string many;
  for (int i = 0; i < 20; ++i) many += "!! w" + std::to_string(i) + " ";
  std::vector<std::string> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back("\"w" + std::to_string(i) + "\"");
  const std::vector<Case> cases = {
      {"", 16, {}},
      {"\"*(): ^+", 16, {}},
      {"well-known a@b.c NEAR OR", 16, {"\"well-known\"", "\"abc\"", "\"NEAR\"", "\"OR\""}},
      {"東京 Привет café ٣٤", 16, {"\"東京\"", "\"Привет\"", "\"café\"", "\"٣٤\""}},
      {many, 16, sixteen},  // skipped words use none of the maximum
  };
  for (const Case& c : cases) EXPECT_EQ(fts_query_terms(c.text, c.max), c.terms) << c.text;
}

TEST(TextHelpers, QuoteMustHoldARealDateVerbatim) {
  struct Case {
    std::string quote;
    std::string date;
    bool contains;
  };
  const std::vector<Case> cases = {
      {"moving on 2024-03-05", "2024-03-05", true},
      {"moving on March 5, 2024", "2024-03-05", false},
      {"the 2024-02-30 meeting", "2024-02-30", false},
      {"on 2024-02-29", "2024-02-29", true},
      {"on 2023-02-29", "2023-02-29", false},
      {"anything", "", false},
      {"2024-03-05x", "2024-03-05x", false},
      {"on 2024-3-5", "2024-3-5", false},
      {"in 924-03-05", "924-03-05", false},
      {"on 2024-03-05", "2024-03-05 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_until_in_quote(c.quote, c.date), c.contains) << c.date;
}

TEST(TextHelpers, ValidityDateIsMidnightUtcOfItsDay) {
  EXPECT_EQ(parse_valid_until("1970-01-01"), 0);
  EXPECT_EQ(parse_valid_until("2026-12-20"), 1797724800);
  EXPECT_EQ(parse_valid_until("2024-02-29"), 1709164800);
  for (const char* refused : {"2023-02-29", "2026-1-20", "2026-01-2", "+026-01-20", "2026/01/20", ""}) {
    EXPECT_EQ(parse_valid_until(refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace tarvo::memory
