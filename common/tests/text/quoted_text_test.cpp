#include "common/text/quoted_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuotedText, EscapesWhatWouldBreakTheLineThatShowsIt) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0here", 8), R"("nul\0here")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarvo::common::quoted_text(c.text), c.quoted);
  }
}

}  // namespace
