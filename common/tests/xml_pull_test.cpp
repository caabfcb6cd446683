// The XML pull reader: the tokens of a document with their offsets, the
// faults a streaming reader stops at, and attribute and entity decoding.

#include "common/xml_pull.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::common {
namespace {

// Reads to the end; the error message, or "" for a well-formed text.
std::string read_all(std::string_view text) {
  XmlPullReader reader(text);
  for (;;) {
    auto token = reader.next();
    if (!token) return token.error().message;
    if (token->kind == XmlTokenKind::End) return "";
  }
}

TEST(XmlPull, StopsAtTheFaultsAStreamingReaderFinds) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"(<?xml version="1.0"?><a x="1"><b/><!-- & --><![CDATA[<&>]]>t&amp;&#x41;</a>)", ""},
      {"<w:p><w:r></w:p>", "expected </w:r>, found </w:p>"},
      {"</a>", "end tag a without a start tag"},
      {"<a>fish & chips</a>", "unterminated entity reference"},
      {"<a>a &bogus; b</a>", "unknown entity &bogus;"},
      {"<a>fish &amp chips</a>", "unterminated entity reference"},
      {"<a><b>", "unexpected end of document: b is not closed"},
      {"<a", "tag a is not closed"},
      {"<a><!-- open", "unclosed <!--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_all(c.text), c.error);
  }
}

TEST(XmlPull, TokensCarryTheirKindNameAndOffset) {
  XmlPullReader reader(R"(<r:Rels a="1"><Rel Id='x'/>t</r:Rels>)");
  const XmlTokenKind kinds[] = {XmlTokenKind::StartTag, XmlTokenKind::EmptyTag, XmlTokenKind::Text,
                                XmlTokenKind::EndTag, XmlTokenKind::End};
  const std::size_t offsets[] = {0, 14, 27, 28, 37};
  const char* names[] = {"r:Rels", "Rel", "", "r:Rels", ""};
  for (int i = 0; i < 5; ++i) {
    auto token = reader.next();
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->kind, kinds[i]);
    EXPECT_EQ(token->offset, offsets[i]);
    EXPECT_EQ(token->name, names[i]);
  }
  EXPECT_EQ(xml_local_name("r:Rels"), "Rels");
  EXPECT_EQ(xml_local_name("Rels"), "Rels");
}

TEST(XmlPull, AttributesAndEntities) {
  auto attributes = parse_xml_attributes(R"( Id="rId1" Target = 'a&amp;b' TargetMode="External")");
  ASSERT_TRUE(attributes) << attributes.error().message;
  ASSERT_EQ(attributes->size(), 3u);
  EXPECT_EQ((*attributes)[1].name, "Target");
  EXPECT_EQ((*attributes)[1].raw_value, "a&amp;b");
  EXPECT_EQ(decode_xml_entities("a&amp;b&lt;&#233;&#x1F600;").value(), "a&b<\u00e9\U0001F600");
  EXPECT_FALSE(decode_xml_entities("&#0;"));
  EXPECT_FALSE(decode_xml_entities("&#xD800;"));
  EXPECT_FALSE(parse_xml_attributes(R"( Id=rId1)"));
  EXPECT_FALSE(parse_xml_attributes(R"( Id="a"Target="b")"));
  EXPECT_FALSE(parse_xml_attributes(R"( Id)"));
}

}  // namespace
}  // namespace tarvo::common
