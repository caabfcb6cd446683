#include "cua/protocol/key_chord.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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

// A plus with no key beside it leaves the chord short of a key: "ctrl+"
// would press Control alone.
TEST(KeyChord, APlusWithoutAKeyIsAnEmptyKey) {
  const std::pair<std::string_view, bool> cases[] = {
      {"ctrl+", true},      {"ctrl+ ", true},   {"+ctrl", true},      {"ctrl+ +alt", true}, {"ctrl++a", true},
      {"ctrl+shift+", true}, {"ctrl++", false}, {"ctrl + plus", false}, {"+", false},     {"++", false},
      {"ctrl++ ++", false}, {"ctrl+a", false},  {"Return", false},    {"", false},        {"  ", false},
  };
  for (const auto& [chord, empty] : cases) EXPECT_EQ(key_chord_has_empty_key(chord), empty) << chord;
}

}  // namespace
}  // namespace tarvo::cua
