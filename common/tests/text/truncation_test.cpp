#include "common/text/truncation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::common {
namespace {

TEST(TruncateOutputText, KeepsShortTextsAndMarksWhatItCuts) {
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t limit;
    std::string expected;
  };
  const std::string eight_thousand_one(8001, 'x');
  const Case cases[] = {
      {"exactly the limit", "abcde", 5, "abcde"},
      {"one character more", "abcdef", 5, "abcde\n\u2026 <1 more chars truncated>"},
      {"limit 0 leaves the marker line only", "abc", 0, "\n\u2026 <3 more chars truncated>"},
      {"empty text at limit 0", "", 0, ""},
      {"multi-byte characters count once", "\u00e9\u00e9\u00e9\u4e2d\u4e2d", 5, "\u00e9\u00e9\u00e9\u4e2d\u4e2d"},
      {"cut between characters, never inside one", "\u00e9\u4e2d\U0001F600z", 2,
       "\u00e9\u4e2d\n\u2026 <2 more chars truncated>"},
      {"the run tool's standard output cap", eight_thousand_one, 8000,
       std::string(8000, 'x') + "\n\u2026 <1 more chars truncated>"},
      {"a limit above any size", "abc", UINT64_MAX, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(truncate_output_text(c.text, c.limit), c.expected);
  }
}

}  // namespace
}  // namespace tarvo::common
