// Shell word splitting of string examples: quoting without expansion.

#include "execpolicy/shell_words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::execpolicy {
namespace {

using Words = std::vector<std::string>;

// A "#" starts a comment only where a word would begin: "a#b" keeps it, and so does "''#b",
// because the empty quotes have already begun the word. Inside double quotes a backslash
// disappears only before "$", "`", a double quote, another backslash or a line feed, so "\n" there
// stays two characters.
TEST(SplitShellWords, FollowsPosixQuoting) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"git commit -m 'two words'", {"git", "commit", "-m", "two words"}},
      {"  a\t b\nc  ", {"a", "b", "c"}},
      {"a\rb", {"a\rb"}},
      {"a 'b\\c $d' e", {"a", "b\\c $d", "e"}},
      {"\"\\$ \\` \\\" \\\\ \\n\"", {"$ ` \" \\ \\n"}},
      {"\"a\\\nb\"", {"ab"}},
      {"a\\ b \\'c", {"a b", "'c"}},
      {"a\\\nb", {"ab"}},
      {"x'y'\"z\"w", {"xyzw"}},
      {"'' \"\" a", {"", "", "a"}},
      {"a # comment\nb", {"a", "b"}},
      {"a#b", {"a#b"}},
      {"''#b", {"#b"}},
      {"'#' b", {"#", "b"}},
      {"", {}},
      {"   ", {}},
      {"# only a comment", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_shell_words(text), expected) << text;
}

// Unfinished text gives nullopt, not the empty list that blank text gives. In the third case the
// last quote is escaped, so the string is still open.
TEST(SplitShellWords, RefusesTextThatEndsInsideQuotesOrAfterABackslash) {
  for (const std::string text : {"git commit -m 'oops", "say \"hi", "say \"hi\\\"", "trailing\\", "\"a\\"}) {
    EXPECT_EQ(split_shell_words(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tarvo::execpolicy
