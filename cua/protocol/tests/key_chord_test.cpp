#include "cua/protocol/key_chord.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvo::cua {
namespace {

TEST(KeyChord, SplitsIntoNormalisedNames) {
  struct Case {
    std::string_view chord;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"ctrl+shift+t", {"control", "shift", "t"}},
      {" Cmd + Q ", {"meta", "q"}},
      {"ctrl++", {"control", "+"}},
      {"++", {"+"}},
      {"+", {"+"}},
      {"Enter", {"return"}},
      {"ctrl+ +alt", {"control", "alt"}},
      {"", {}},
      {"   ", {}},
      {"super_l+ArrowUp", {"meta", "up"}},
      {"ctrl+alt+Delete", {"control", "alt", "delete"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_key_chord(c.chord), c.keys) << c.chord;
}

// Each trailing "++" names one more plus key. A chord of many pluses once
// cost a level of recursion per pair and overflowed the stack; it is read in
// a loop now, with white space between the pairs trimmed as before.
TEST(KeyChord, ManyTrailingPlusesNameThatManyPlusKeys) {
  EXPECT_EQ(split_key_chord("ctrl++ ++"), (std::vector<std::string>{"control", "+", "+"}));
  EXPECT_EQ(split_key_chord("+++"), (std::vector<std::string>{"+", "+"}));
  constexpr std::size_t kPairs = std::size_t{1} << 19;
  std::string chord = "ctrl";
  for (std::size_t i = 0; i < kPairs; ++i) chord += i % 2 == 0 ? "++" : " ++";
  const std::vector<std::string> keys = split_key_chord(chord);
  ASSERT_EQ(keys.size(), kPairs + 1);
  EXPECT_EQ(keys.front(), "control");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "+"), static_cast<std::ptrdiff_t>(kPairs));
}

}  // namespace
}  // namespace tarvo::cua
