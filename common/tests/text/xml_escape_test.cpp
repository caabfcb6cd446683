// XML text from any text: the entities, and no character XML 1.0 refuses,
// with a tally of what was left out.

#include "common/text/xml_escape.hpp"

#include <gtest/gtest.h>

namespace tarvo::common {
namespace {

TEST(XmlEscape, LeavesOutWhatXmlCannotHoldAndCountsIt) {
  struct Case {
    std::string text;
    std::string escaped;
    std::size_t unfit;
    std::string names;
  };
  const Case cases[] = {
      {"a<b & 'c' \"d\">", "a&lt;b &amp; &apos;c&apos; &quot;d&quot;&gt;", 0, ""},
      {"tab\tline\ncr\r", "tab\tline\ncr\r", 0, ""},
      {std::string("a\x01") + "b\x08\x0B\x0C\x0E\x1F" + "c", "abc", 6, "U+0001, U+0008, U+000B, U+000C, U+000E, U+001F"},
      {std::string("n\0ul", 4), "nul", 1, "U+0000"},
      {"\x01\x01", "", 2, "U+0001"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD", "xyz\xEF\xBF\xBD", 2, "U+FFFE, U+FFFF"},
      {"s\xED\xA0\x80t", "st", 1, "U+D800"},
      {"\xC2\x85 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\xC2\x85 \xE4\xB8\xAD \xF0\x9F\x98\x80", 0, ""},
      {"bad \xFF byte", "bad \xFF byte", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml_escape(c.text), c.escaped) << c.escaped;
    UnfitXmlCharacters unfit;
    unfit.add(c.text);
    EXPECT_EQ(unfit.count, c.unfit) << c.escaped;
    EXPECT_EQ(unfit.names(), c.names);
  }
  EXPECT_EQ(xml_fit_text("a\x02<b"), "a<b");
  EXPECT_EQ(ooxml_escaped_text("a\x01" "b\x1F\xEF\xBF\xBF<"), "a_x0001_b_x001F__xFFFF_<");
  // typed escape-shaped text keeps its underscore escaped; other underscores stay
  EXPECT_EQ(ooxml_escaped_text("a_x000D_b _x00d9_\x01_x12_ _xZZZZ_ _x0041"),
            "a_x005F_x000D_b _x005F_x00d9__x0001__x12_ _xZZZZ_ _x0041");
  UnfitXmlCharacters two;
  two.add("\x0B-\x0B");
  EXPECT_EQ(two.note("dropped"), "2 characters that XML documents cannot hold (U+000B) were dropped");
  EXPECT_EQ(UnfitXmlCharacters{}.note("dropped"), "");
}

}  // namespace
}  // namespace tarvo::common
