#include "memory/learning/context_scrubber.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::memory {
namespace {

TEST(MemoryContextScrubber, PiecesComeOutWithoutTheBlock) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> shown;  // one per piece, then the finish
  };
  const std::vector<Case> cases = {
      {{"Hi <memory-con", "text>secret</memory-context> there"}, {"Hi ", " there", ""}},
      {{"a<memory-context>x</memory-context>b"}, {"ab", ""}},
      {{"a<memory-co", "ntext>hid", "den</memory-", "context>b"}, {"a", "", "", "b", ""}},
      {{"a < b", "<", "x"}, {"a < b", "", "<x", ""}},
      {{"</memory-context> stays"}, {"</memory-context> stays", ""}},
      {{"<memory-context>a<memory-context>b</memory-context>c"}, {"c", ""}},
      {{"<Memory-context>", "<memory-context >"}, {"<Memory-context>", "<memory-context >", ""}},
      {{"<<memory-context>x</memory-context>"}, {"<", ""}},
      {{"x<memory-context>never closed", "<"}, {"x", "", ""}},
      {{"end <memory-c"}, {"end ", "<memory-c"}},
      {{"é<ü", "ñ<memory-context>ß</memory-context>日本"}, {"é<ü", "ñ日本", ""}},
  };
  for (const Case& c : cases) {
    MemoryContextScrubber scrubber;
    std::vector<std::string> shown;
    for (const std::string& piece : c.pieces) shown.push_back(scrub_memory_context(scrubber, piece));
    shown.push_back(finish_memory_context_scrub(scrubber));
    EXPECT_EQ(shown, c.shown) << c.pieces.front();
    EXPECT_TRUE(scrubber.pending.empty());
  }
}

}  // namespace
}  // namespace tarvo::memory
