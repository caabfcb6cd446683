// Search terms and cue tests shared by learning and recall: a term that
// differs between the two would make a stored fact unfindable.

#include "memory/knowledge/memory_terms.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

using Terms = std::vector<std::string>;

TEST(MemorySearchTerms, WordsAreLoweredAndCjkRunsGivePairs) {
  struct Case {
    std::string_view text;
    Terms terms;
  };
  // Filler words drop out and repeats collapse after lowering. A run of n CJK characters gives n -
  // 1 overlapping pairs, so a lone one gives none. Latin letters joined to such a run are paired
  // with it and keep their case: the eight characters of "iPhone手机" give seven pairs. Of the
  // one-letter words, "a" goes but "é", two bytes in UTF-8, stays.
  const Case cases[] = {
      {"The Quick brown fox", {"quick", "brown", "fox"}},
      {"I use Chrome to remember things", {"chrome", "to", "things"}},
      {"tea Tea TEA", {"tea"}},
      {"咖啡因", {"咖啡", "啡因"}},
      {"茶", {}},
      {"iPhone手机", {"iP", "Ph", "ho", "on", "ne", "e手", "手机"}},
      {"é a 1 42", {"é", "42"}},
      {"ÉCOLE-ΣΟΦΟΣ", {"école", "σοφος"}},
      {"please, what?! the...", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(memory_search_terms(c.text), c.terms) << c.text;
}

TEST(MemorySearchTerms, KeepsTheFirst64DistinctTerms) {
  std::string text;
  // Each word is written twice, so the cap must count distinct terms: counting repeats would stop
  // at w31 and not at w63.
  for (int i = 0; i < 100; ++i) text += fmt::format("w{} w{} ", i, i);
  const Terms terms = memory_search_terms(text);
  ASSERT_EQ(terms.size(), 64u);
  EXPECT_EQ(terms.front(), "w0");
  EXPECT_EQ(terms.back(), "w63");
}

TEST(DurableStatement, APreferenceCueOutweighsARequestOpening) {
  struct Case {
    std::string_view statement;
    std::string_view quote;
    bool durable;
  };
  // Either side can rule a statement out: "Can you" opens the quote as a request, and "The user
  // wants" marks the statement as one. "Always" saves a quote that begins with "Please", even
  // after leading spaces, and "pleased" is not taken for "please". The Chinese rows follow the
  // same rules.
  const Case cases[] = {
      {"Likes tables for two", "Can you book a table for two", false},
      {"Prefers window seats", "  Please always book a window seat", true},
      {"Is pleased", "pleased to meet you", true},
      {"The user wants a summary of the report", "my report is long", false},
      {"用户想要一份总结", "报告", false},
      {"Uses Chrome", "使用 chrome 打开", false},
      {"Lives in Oslo", "I live in Oslo", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_durable_statement(c.statement, c.quote), c.durable) << c.quote;
}

TEST(CueWords, RetractionAndPreferenceCues) {
  // The retraction test accepts capitals by itself, unlike the preference test below.
  EXPECT_TRUE(has_retraction_cue("Please FORGET my old address"));
  EXPECT_TRUE(has_retraction_cue("以后不要记这个"));
  EXPECT_FALSE(has_retraction_cue("remember my address"));
  EXPECT_TRUE(has_preference_cue("every time i ask"));
  // The caller lowercases; the test itself does not.
  EXPECT_FALSE(has_preference_cue("ALWAYS"));
}

}  // namespace
}  // namespace tarvo::memory
