// Symbol-font bullets read as what they draw, and nothing else changed.

#include "common/text/symbol_characters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::common {
namespace {

TEST(SymbolCharacters, KnownBulletsReadAsWhatTheyDrawAndTheRestStays) {
  struct Case {
    std::string text;
    std::string read;
  };
  const Case cases[] = {
      // LibreOffice's PDF of a Word bullet list: Symbol's bullet at U+F0B7
      {"\xEF\x82\xB7\tItem one", "•\tItem one"},
      {"\xEF\x82\xA7 \xEF\x83\x98 \xEF\x83\xBC", "▪ ➢ ✓"},
      {"\xEE\x80\x8A \xEE\x80\x87 \xEE\x80\x9E", "■ ✓ •"},
      // a private-use character no symbol font of the table draws
      {"\xEE\x80\x80 and \xEF\xA3\xBF", "\xEE\x80\x80 and \xEF\xA3\xBF"},
      // a cut sequence and bytes that are not UTF-8 are kept byte for byte
      {"end \xEF\x82", "end \xEF\x82"},
      {"\xEF\xFF\xB7 \xEE", "\xEF\xFF\xB7 \xEE"},
      {"plain, é and 中文", "plain, é and 中文"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_drawn_symbols(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace tarvo::common
