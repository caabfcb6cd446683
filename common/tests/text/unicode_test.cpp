#include "common/text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarvo::common;

TEST(Unicode, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Grüße 世界 😀", true},
      {"\xf4\x8f\xbf\xbf", true},                   // U+10FFFF, the last scalar value
      {std::string("nul\0inside", 10), true},       // NUL is a character
      {"\xf4\x90\x80\x80", false},                  // above U+10FFFF
      {"\xed\xa0\x80", false},                      // a surrogate half
      {"\xc0\x80", false},                          // overlong NUL
      {"\xe0\x80\xaf", false},                      // overlong slash
      {"\x80", false},                              // lone continuation byte
      {"\xe4\xb8", false},                          // truncated at the end
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"  hello  ", "hello"},
      {"\t\n\v\f\r hello \r\n", "hello"},
      {"\u00a0\u3000hello\u2003\u2029", "hello"},    // no-break, ideographic, em space, paragraph separator
      {"\u0085hello\u1680", "hello"},                // NEL and Ogham space mark are White_Space too
      {"in  side", "in  side"},
      {"\u200bhello\u200b", "\u200bhello\u200b"},    // zero-width space is not White_Space
      {"\ufeffhello", "\ufeffhello"},                // nor is the byte-order mark
      {" \u00a0 ", ""},
      {"", ""},
      {" \xff ", "\xff"},                            // invalid bytes are kept, never trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
}

TEST(Unicode, ScalarCountCountsCodePointsNotBytesOrUnits) {
  struct Case {
    std::string text;
    size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"é", 1},                      // precomposed
      {"e\u0301", 2},                // e + combining acute
      {"世界", 2},
      {"😀", 1},                     // one scalar, two UTF-16 units
      {"👍🏽", 2},                    // emoji + skin tone modifier
      {"a\xffz", 3},                 // an invalid byte counts once
      {"\xe4\xb8", 1},               // a truncated sequence counts once
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalar_count(c.text), c.count) << testing::PrintToString(c.text);
  }
}

TEST(Unicode, FullLowerCaseMappingOfTheRootLocale) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  const Case cases[] = {
      {"Hello WORLD", "hello world"},
      {"İstanbul", "i\u0307stanbul"},   // dotted capital I becomes two code points
      {"ISTANBUL", "istanbul"},         // root locale: no Turkish dotless i
      {"ΟΔΟΣ", "οδος"},                 // capital sigma at a word end is final
      {"ΑΣ ΣΑ", "ας σα"},
      {"Σ", "σ"},                       // a lone sigma is no word end
      {"ÄÖÜ ẞ", "äöü ß"},
      {"ǅ", "ǆ"},                      // title-case digraph
      {"already lower 123", "already lower 123"},
      {"A\xff", "a\uFFFD"},             // invalid bytes become U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower_full(c.text), c.lowered) << testing::PrintToString(c.text);
  }
}

TEST(Unicode, FullUpperCaseOfTheRootLocale) {
  struct Case {
    std::string text;
    std::string upper;
  };
  const Case cases[] = {
      {"Path", "PATH"},
      {"straße", "STRASSE"},     // one letter becomes two
      {"istanbul", "ISTANBUL"},  // root locale: no Turkish dotted capital
      {"ﬁ", "FI"},               // a ligature becomes its letters
      {"a\xff", "A\uFFFD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_upper_full(c.text), c.upper) << testing::PrintToString(c.text);
  }
}

TEST(Unicode, CompatibilityComposedForm) {
  struct Case {
    std::string text;
    std::string normal;
  };
  const Case cases[] = {
      {"Word", "Word"},
      {"ﬁle", "file"},                          // a ligature becomes its letters
      {"\uFF37\uFF4F\uFF52\uFF44", "Word"},      // full-width letters
      {"e\u0301te\u0301", "\u00E9t\u00E9"},       // a mark composed with its letter
      {"\u2460", "1"},                            // a circled digit
      // one character becomes eighteen, more than the text's own length
      {"\uFDFA", "\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064A\u0647 \u0648\u0633\u0644\u0645"},
      {"a\xff", "a\uFFFD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_nfkc(c.text), c.normal) << testing::PrintToString(c.text);
  }
}

TEST(Unicode, SplitAtWhiteSpaceAndScalarPrefix) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n", {}},
      {"a   b\n\tc", {"a", "b", "c"}},
      {"\u3000世界\u00a0x\u2028", {"世界", "x"}},  // ideographic, no-break and line separator spaces
      {"\xff a", {"\xff", "a"}},                   // an invalid byte is not white space
  };
  for (const auto& c : cases) {
    const auto pieces = split_white_space(c.text);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces) << c.text;
  }
  EXPECT_EQ(scalar_prefix("Grüße", 3), "Grü");
  EXPECT_EQ(scalar_prefix("ab", 5), "ab");
  EXPECT_EQ(scalar_prefix("😀x", 1), "😀");
}

TEST(Unicode, AlphanumericCoversLettersAndNumbersOfEveryScript) {
  for (const char32_t c : {U'a', U'é', U'中', U'Ж', U'7', U'٣', U'Ⅻ', U'½'}) EXPECT_TRUE(is_alphanumeric(c)) << int(c);
  for (const char32_t c : {U'-', U'_', U'"', U' ', U'@', U'😀'}) EXPECT_FALSE(is_alphanumeric(c)) << int(c);
}

}  // namespace
