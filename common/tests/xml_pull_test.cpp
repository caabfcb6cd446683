// The XML pull reader: the tokens of a document with their offsets, the
// faults a streaming reader stops at, and attribute and entity decoding.

#include "common/xml_pull.hpp"

#include "common/fuzzing/processor_time.hpp"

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
      // A document type ends after its internal subset, whatever ">" and
      // quotes the markup inside holds.
      {R"(<!DOCTYPE r [<!ENTITY e "a>b"><!-- it's > --><?p > ?>]><r/>)", {},
       {R"(doctype DOCTYPE r [<!ENTITY e "a>b"><!-- it's > --><?p > ?>] 0..55)", "empty r 55..59", "eof  59..59"}},
      {R"(<!DOCTYPE r [<!-- ]> -->)", {}, {"error unclosed <!"}},
      // A redeclared prefix is the inner URI until the inner element ends,
      // then the outer one again.
      {R"(<p:a xmlns:p="urn:1"><p:b xmlns:p="urn:2"><p:c xmlns:p="urn:3"/><p:d/></p:b><p:e/></p:a>)", both,
       {"start p:a [urn:1] 0..21", "start p:b [urn:2] 21..42", "empty p:c [urn:3] 42..64", "empty p:d [urn:2] 64..70",
        "end p:b [urn:2] 70..76", "empty p:e [urn:1] 76..82", "end p:a [urn:1] 82..88", "eof  88..88"}},
      // The default namespace can be undeclared; a prefix cannot, and
      // "xmlns:" alone declares no prefix.
      {R"(<a xmlns="urn:d"><b xmlns=""/></a>)", both,
       {"start a [urn:d] 0..17", "empty b [] 17..30", "end a [urn:d] 30..34", "eof  34..34"}},
      {R"(<p:a xmlns:p="urn:1"><p:b xmlns:p=""/></p:a>)", both,
       {"start p:a [urn:1] 0..21", "error namespace prefix p is declared with an empty URI"}},
      {R"(<a xmlns:="urn:x"><b/></a>)", both, {"error namespace declaration xmlns: names no prefix"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(c.text, c.options), c.tokens);
  }
}

// A fault in a tag's namespace declarations is reported where it is in the
// document, not where it is in the tag's attribute text.
TEST(XmlPull, NamespaceFaultsPointIntoTheDocument) {
  struct Case {
    std::string text;
    std::string at;  // the text the error points to
  };
  const std::vector<Case> cases = {
      {R"(<r><a xmlns:p="urn:&bad;"/></r>)", "&bad;"},
      {R"(<r><a xmlns:p="urn:p"x="1"/></r>)", R"(x="1")"},
      {R"(<r><a xmlns:p=urn:p/></r>)", "urn:p/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlPullReader reader(c.text, {.namespaces = true});
    ASSERT_TRUE(reader.next());
    auto token = reader.next();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().offset, c.text.find(c.at)) << token.error().message;
  }
}

// Elements nested a hundred thousand deep, read with the options the
// callers use: no recursion, and eight times the depth costs about eight
// times the processor time (a quadratic cost would take 64 times; the slack
// is for a loaded machine). Each level may declare a prefix while the tags
// use one bound nowhere, or redeclare the tags' own prefix: a tag's
// namespace must not cost a walk over every declaration in scope.
TEST(XmlPull, ReadsDeepNestingInLinearTime) {
  struct Case {
    std::string open;
    std::string close;
    XmlReadOptions options;
  };
  const std::vector<Case> cases = {
      {"<a>", "</a>", {}},
      {"<a>t&amp;", "</a>", {.entity_references = true, .namespaces = true, .open_elements_at_end = true}},
      {"<q:a xmlns:x='urn:x'>", "</q:a>", {.namespaces = true}},
      {"<p:a xmlns:p='urn:p'>", "</p:a>", {.namespaces = true}},
  };
  constexpr std::size_t kDepth = 100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    const auto nested = [&](std::size_t depth) {
      std::string text;
      for (std::size_t i = 0; i < depth; ++i) text += c.open;
      for (std::size_t i = 0; i < depth; ++i) text += c.close;
      return text;
    };
    // The processor time of reading `depth` levels to the end, which must
    // be reached with every element closed.
    const auto cost = [&](std::size_t depth) {
      const std::string text = nested(depth);
      std::string outcome;
      const double seconds = fuzzing::processor_seconds_of(
          [&] {
            XmlPullReader reader(text, c.options);
            std::size_t end_tags = 0;
            for (;;) {
              auto token = reader.next();
              if (!token) {
                outcome = "error " + token.error().message;
                return;
              }
              if (token->kind == XmlTokenKind::EndTag) ++end_tags;
              if (token->kind == XmlTokenKind::End) {
                outcome = std::to_string(end_tags) + " end tags";
                return;
              }
            }
          },
          2);
      EXPECT_EQ(outcome, std::to_string(depth) + " end tags");
      return seconds;
    };
    const double shallow_cost = cost(kDepth / 8);
    const double deep_cost = cost(kDepth);
    EXPECT_LT(deep_cost, 24 * shallow_cost + 0.02) << shallow_cost << " s, then " << deep_cost << " s";
  }
}

}  // namespace
}  // namespace tarvo::common
