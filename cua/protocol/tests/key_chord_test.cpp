#include "cua/protocol/key_chord.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvo::cua
