// Start tags rewritten with new attribute values: what changes inside the
// tag, what stays byte for byte, and the tags the rewrite refuses.

#include "documents/presentation/package/start_tag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

TEST(StartTag, ReplacesAndAddsOnlyTheGivenAttributes) {
  struct Case {
    std::string name;
    std::string tag;
    std::map<std::string, std::string, std::less<>> updates;
    std::string expected;  // the new tag, or "error: " and the message
  };
  // A replaced value keeps its own quote character and the spacing around it, while an added
  // attribute gets double quotes and goes right before ">" or "/>". Additions follow the map's
  // order, so x precedes y however the row lists them. The duplicate row updates only y and is
  // still refused for its two x attributes.
  const std::vector<Case> cases = {
      {"self-closing offset", "<a:off  x=\"0\"\ty='0' />", {{"x", "12700"}, {"y", "25400"}},
       "<a:off  x=\"12700\"\ty='25400' />"},
      {"addition before >", "<a:xfrm>", {{"rot", "5400000"}}, "<a:xfrm rot=\"5400000\">"},
      {"addition before />", "<a:xfrm/>", {{"rot", "5400000"}}, "<a:xfrm rot=\"5400000\"/>"},
      {"escaped in apostrophes", "<p:cNvPr id='4' descr='old'/>", {{"descr", "A & \"B\""}},
       "<p:cNvPr id='4' descr='A &amp; &quot;B&quot;'/>"},
      {"escaped addition", "<p:cNvPr id='4'/>", {{"descr", "<A & 'B'>"}},
       "<p:cNvPr id='4' descr=\"&lt;A &amp; &apos;B&apos;&gt;\"/>"},
      {"additions in name order", "<a:off/>", {{"y", "2"}, {"x", "1"}}, "<a:off x=\"1\" y=\"2\"/>"},
      {"prefixed name is another attribute", "<a:off a:x=\"5\"/>", {{"x", "1"}}, "<a:off a:x=\"5\" x=\"1\"/>"},
      {"no updates", "<a:off x = \"1\"/>", {}, "<a:off x = \"1\"/>"},
      {"unquoted", "<a:off x=1/>", {{"x", "2"}}, "error: Unquoted XML attribute"},
      {"no equals", "<a:off x/>", {{"x", "2"}}, "error: Invalid XML attribute assignment"},
      {"equals at the end", "<a:off x=", {{"x", "2"}}, "error: Missing XML attribute quote"},
      {"unterminated", "<a:off x=\"1/>", {{"x", "2"}}, "error: Unterminated XML attribute"},
      {"duplicate", "<a:off x=\"1\" x=\"2\"/>", {{"y", "2"}}, "error: Duplicate XML attribute"},
      {"no tag end", "<a:off x=\"1\"", {{"y", "2"}}, "error: Missing XML tag end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tag sits inside other text, which the rewrite never touches.
    const std::string slide = "<r>" + c.tag + "</r>";
    // The span starts behind "<r>", at 3, and its end is exclusive: the 8 characters of <a:xfrm>
    // give 3 to 11. In the row without a tag end, the ">" of "</r>" lies beyond the span and must
    // not count.
    const TagPatches patches = {{{3, 3 + c.tag.size()}, c.updates}};
    auto rewritten = rewrite_start_tags(slide, patches);
    if (!rewritten) {
      EXPECT_EQ("error: " + rewritten.error(), c.expected);
      continue;
    }
    // One patch gives one replacement over the old tag's span, even when there are no updates and
    // the text is unchanged.
    ASSERT_EQ(rewritten->size(), 1u);
    EXPECT_EQ((*rewritten)[0].start, 3u);
    EXPECT_EQ((*rewritten)[0].end, 3 + c.tag.size());
    EXPECT_EQ((*rewritten)[0].replacement, c.expected);
  }
}

}  // namespace
}  // namespace tarvo::documents
