// The XML pull reader: the tokens of a document with their offsets, the
// faults a streaming reader stops at, and attribute and entity decoding.

#include "common/xml_pull.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Every token of `text` as "kind name|body [uri]" with its span, read with
// `options`; the error message ends the list.
std::vector<std::string> describe(std::string_view text, XmlReadOptions options) {
  static const char* const kinds[] = {"start", "empty", "end", "text", "ref", "cdata",
                                      "comment", "decl", "doctype", "eof"};
  std::vector<std::string> out;
  XmlPullReader reader(text, options);
  for (;;) {
    auto token = reader.next();
    if (!token) {
      out.push_back("error " + token.error().message);
      return out;
    }
    std::string line = kinds[static_cast<int>(token->kind)];
    const bool tag = !token->name.empty();
    line += " " + std::string(tag ? token->name : token->body);
    if (tag && options.namespaces) {
      line += token->namespace_bound ? " [" + std::string(token->namespace_uri) + "]" : " [unbound]";
    }
    line += " " + std::to_string(token->offset) + ".." + std::to_string(token->end);
    EXPECT_EQ(text.substr(token->offset, token->end - token->offset).size(), token->end - token->offset);
    out.push_back(line);
    if (token->kind == XmlTokenKind::End) return out;
  }
}

TEST(XmlPull, ReportsSpansReferencesAndNamespacesWhenAsked) {
  struct Case {
    std::string text;
    XmlReadOptions options;
    std::vector<std::string> tokens;
  };
  const XmlReadOptions both{.entity_references = true, .namespaces = true};
  const std::vector<Case> cases = {
      {"<a>x&amp;y&#65;</a>", {.entity_references = true},
       {"start a 0..3", "text x 3..4", "ref &amp; 4..9", "text y 9..10", "ref &#65; 10..15", "end a 15..19",
        "eof  19..19"}},
      // References are checked only for their form; the caller decodes them.
      {"<a>&bogus;</a>", {.entity_references = true}, {"start a 0..3", "ref &bogus; 3..10", "end a 10..14", "eof  14..14"}},
      {"<a>fish & chips</a>", {.entity_references = true}, {"start a 0..3", "text fish  3..8",
                                                            "error unterminated entity reference"}},
      {R"(<p:r xmlns:p="urn:p" xmlns="urn:d"><p:s/><t xmlns="urn:e"/><t/><q:u/></p:r>)", both,
       {"start p:r [urn:p] 0..35", "empty p:s [urn:p] 35..41", "empty t [urn:e] 41..59", "empty t [urn:d] 59..63",
        "empty q:u [unbound] 63..69", "end p:r [urn:p] 69..75", "eof  75..75"}},
      // A prefix declared on an element is out of scope after its end tag.
      {R"(<r><a:x xmlns:a="urn:1"></a:x><a:y/><xml:z/></r>)", both,
       {"start r [] 0..3", "start a:x [urn:1] 3..24", "end a:x [urn:1] 24..30", "empty a:y [unbound] 30..36",
        "empty xml:z [http://www.w3.org/XML/1998/namespace] 36..44", "end r [] 44..48", "eof  48..48"}},
      {R"(<!DOCTYPE r><r><![CDATA[a<b]]></r>)", both,
       {"doctype DOCTYPE r 0..12", "start r [] 12..15", "cdata a<b 15..30", "end r [] 30..34", "eof  34..34"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(c.text, c.options), c.tokens);
  }
}

}  // namespace
}  // namespace tarvo::common
