// Paste content as the clipboard receives it: the items by format word, the
// clipboard HTML document and its plain text, the rendered Markdown, and the
// byte-exact HTML clipboard payload, on documents made here.

#include "cua/service/paste/clipboard_payloads.hpp"
#include "cua/service/paste/html_document.hpp"
#include "cua/service/paste/pasteboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::cua::service {
namespace {

// Keeps the order of the items, so comparing the result checks their order as well as their types.
std::vector<std::string> types_of(const std::vector<PasteboardItem>& items) {
  std::vector<std::string> types;
  for (const auto& item : items) types.push_back(item.type);
  return types;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa", at 0 and at 1.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(Pasteboard, FormatWordsChooseTheItems) {
  struct Case {
    std::string format;
    // An accepted word yields at least one item, which leaves the empty list free to mean refusal.
    std::vector<std::string> types;  // empty: refused
  };
  // Format words match by exact case, so "md" is accepted while "MD" and the empty word are
  // refused.
  const std::vector<Case> cases = {
      {"text", {std::string(kPlainTextType)}},
      {"html", {std::string(kHtmlType), std::string(kPlainTextType)}},
      {"markdown", {std::string(kHtmlType), std::string(kMarkdownType), std::string(kPlainTextType)}},
      {"md", {std::string(kHtmlType), std::string(kMarkdownType), std::string(kPlainTextType)}},
      {"Text", {}}, {"HTML", {}}, {"MD", {}}, {"rtf", {}}, {"", {}},
  };
  for (const auto& c : cases) {
    auto items = pasteboard_items("**a**", c.format);
    if (c.types.empty()) {
      ASSERT_FALSE(items.has_value()) << c.format;
      EXPECT_EQ(items.error(), "paste format must be text, html, or markdown");
    } else {
      ASSERT_TRUE(items.has_value()) << c.format;
      EXPECT_EQ(types_of(*items), c.types) << c.format;
    }
  }
  // The two words must agree in the items' data as well, which the comparison of types above does
  // not cover.
  EXPECT_EQ(*pasteboard_items("**a**", "md"), *pasteboard_items("**a**", "markdown"));
  // Empty content is not refused: it gives one plain text item with no bytes.
  EXPECT_EQ(*pasteboard_items("", "text"), (std::vector<PasteboardItem>{{std::string(kPlainTextType), ""}}));
}

TEST(Pasteboard, BoldHtmlGivesTheExactClipboardPayload) {
  auto items = pasteboard_items("<b>Hi</b>", "html");
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ((*items)[0].data, R"(<html><head><meta charset="utf-8"></head><body><b>Hi</b></body></html>)");
  EXPECT_EQ((*items)[1].data, "Hi");
  auto payload = html_clipboard_payload((*items)[0].data);
  ASSERT_TRUE(payload.has_value()) << payload.error();
  // The offsets count bytes from the start of the payload. The five header lines take 13 + 22 + 20
  // + 26 + 24 = 105 bytes, where the HTML starts. The 47 bytes up to and including the body tag
  // and the 20 of the start marker put the fragment at 172, and its 9 bytes end at 181.
  EXPECT_EQ(payload->substr(0, 105),
            "Version:1.0\r\nStartHTML:0000000105\r\nEndHTML:0000000213\r\n"
            "StartFragment:0000000172\r\nEndFragment:0000000181\r\n");
  // The end marker (18 bytes) and the two closing tags (14) bring 181 to 213, the EndHTML offset.
  // The closing NUL lies outside that range and makes the size 214.
  ASSERT_EQ(payload->size(), 214u);
  EXPECT_EQ(payload->substr(172, 9), "<b>Hi</b>");
  EXPECT_EQ(payload->back(), '\0');
}

TEST(Pasteboard, MarkdownTravelsAsHtmlSourceAndText) {
  struct Case {
    std::string markdown;
    std::string html_part;
  };
  const std::vector<Case> cases = {
      {"**a**", "<body><p><strong>a</strong></p>\n</body>"},
      {"| a | b |\n|---|---|\n| 1 | 2 |\n", "<table>"},
      {"~~gone~~", "<del>gone</del>"},
      {"- [x] done\n", "checked"},
      {"\"quoted\"", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"note[^1]\n\n[^1]: the note\n", "footnote"},
  };
  for (const auto& c : cases) {
    auto items = pasteboard_items(c.markdown, "markdown");
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 3u);
    EXPECT_NE((*items)[0].data.find(c.html_part), std::string::npos) << c.markdown << "\n" << (*items)[0].data;
    // Both the Markdown item and the plain text item carry the source unchanged. Plain text made
    // from HTML input is different: there the tags are taken out.
    EXPECT_EQ((*items)[1].data, c.markdown);
    EXPECT_EQ((*items)[2].data, c.markdown);
  }
}

TEST(Pasteboard, PlainTextOfHtml) {
  struct Case {
    std::string html;
    std::string text;
  };
  // The line feed comes where a paragraph, div or list item opens, not where it closes, so text
  // starting with a block starts with a line feed. The ul itself adds none. Title text stays,
  // while scripts, styles and comments go.
  const std::vector<Case> cases = {
      {"<p>One</p><p>Two</p>", "\nOne\nTwo"},
      {"a<br>b", "a\nb"},
      {"<script>x()</script>kept<style>p{}</style><script>y()</script> too", "kept too"},
      {"<title>T</title><div>d</div><!-- hidden -->", "T\nd"},
      {"<ul><li>1</li><li>2</li></ul>", "\n1\n2"},
      {"a &amp; b &lt;", "a & b <"},
  };
  for (const auto& c : cases) EXPECT_EQ(*html_plain_text(c.html), c.text) << c.html;
}

TEST(Pasteboard, ClipboardDocumentDeclaresUtf8Once) {
  // The old declaration may be a charset attribute, an http-equiv content type in any letter case,
  // or several at once. Other meta elements sit beside them to show that these do not trip the
  // replacement.
  const std::vector<std::string> inputs = {
      R"(<html><head><meta charset="latin1"><meta name="description" content="d"></head><body>x</body></html>)",
      R"(<meta http-equiv="Content-TYPE" content="text/html; charset=iso-8859-1"><meta name="viewport" content="v">x)",
      R"(<meta charset="utf-8"><meta charset="koi8-r">x)",
      "x",
  };
  for (const auto& input : inputs) {
    const std::string document = *build_clipboard_html_document(input);
    // Counting the bare word also catches a charset left inside an http-equiv content value.
    EXPECT_EQ(count_of(document, "charset"), 1u) << document;
    EXPECT_NE(document.find(R"(<head><meta charset="utf-8">)"), std::string::npos) << document;
  }
  EXPECT_NE(build_clipboard_html_document(R"(<meta name="description" content="d">)")->find(R"(<meta name="description" content="d">)"),
            std::string::npos);
  // The doctype is kept, and the parser supplies the missing html, head and body and closes the
  // open paragraph.
  EXPECT_EQ(*build_clipboard_html_document("<!DOCTYPE html><p>x"),
            R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>x</p></body></html>)");
}

TEST(Pasteboard, PayloadKeepsOneFragmentPairAroundTheBody) {
  // Markers already in the text would make the fragment's bounds ambiguous. They are dropped
  // wherever they stand, here out of order and doubled, and one new pair goes directly inside the
  // body.
  auto payload = html_clipboard_payload(
      "<html><body><!--EndFragment-->a<!--StartFragment--><p>b</p><!--StartFragment--></body></html>");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(count_of(*payload, "<!--StartFragment-->"), 1u);
  EXPECT_EQ(count_of(*payload, "<!--EndFragment-->"), 1u);
  EXPECT_NE(payload->find("<body><!--StartFragment-->a<p>b</p><!--EndFragment--></body>"), std::string::npos) << *payload;
}

TEST(Pasteboard, EncoderInputIsChecked) {
  struct Case {
    std::string input;
    std::string error;  // empty: accepted
  };
  // The index is where the bad sequence starts and the length is how many of its bytes were still
  // well formed. In x F0 9F 98 28 the sequence starts at 1 and breaks at 28, after 3 bytes. ED A0
  // would begin a surrogate, which UTF-8 excludes, so only ED counts. Input that ends inside a
  // character is "incomplete" instead.
  const std::vector<Case> cases = {
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xF0\x9F\x98\x28", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {std::string("a\0b", 3), "Paste text cannot contain NUL"},
      {"w\xC3\xB6rld \xF0\x9F\x98\x80", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto payload = text_clipboard_payload(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(payload.has_value()) << payload.error();
      // Text goes out as it came in, without the closing NUL that the HTML payload gets.
      EXPECT_EQ(*payload, c.input);
    } else {
      ASSERT_FALSE(payload.has_value()) << c.input;
      EXPECT_EQ(payload.error(), c.error);
    }
  }
  EXPECT_EQ(html_clipboard_payload("\xC3").error(), "incomplete utf-8 byte sequence from index 0");
}

// A frameset document has no body for the fragment; hostile shapes (deep,
// wide, many tags, unclosed formatting reopened without end) end in a
// document or a refusal, never in a crash or unbounded memory.
TEST(Pasteboard, HostileDocumentsEndInAnAnswer) {
  // Building the items succeeds; the refusal comes only when the payload looks for a body to put
  // the markers in.
  auto frameset = pasteboard_items("<frameset><frame src=a></frameset>", "html");
  ASSERT_TRUE(frameset.has_value());
  auto refused = html_clipboard_payload((*frameset)[0].data);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNoFragmentBody);

  auto repeat = [](const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
  };
  std::string unclosed;
  // Each new p closes the one before it, and the next b makes the parser reopen the b elements
  // that were closed with it, so the tree grows with the square of the count: about 18 million
  // elements for 6,000 rounds. The differing ids matter, because HTML parsing keeps at most three
  // identical formatting elements to reopen.
  for (int i = 0; i < 6000; ++i) unclosed += "<b id=" + std::to_string(i) + "><p>";
  struct Case {
    std::string html;
    std::string error;  // empty: converted
  };
  // The second case is over 1 MB and converts, while the unclosed one is about 83 KB and is
  // refused as too large, so input length alone does not decide. Likewise 9,000 i pairs pass where
  // 20,001 br tags do not.
  const std::vector<Case> cases = {
      {repeat("<div>", 5000) + "end", ""},
      {repeat("x", 1 << 20) + repeat("<i>x</i>", 9000), ""},
      {repeat("<br>", 20001), std::string(kHtmlTooManyTags)},
      {unclosed, std::string(kHtmlTooLarge)},
  };
  for (const auto& c : cases) {
    auto items = pasteboard_items(c.html, "html");
    if (!c.error.empty()) {
      ASSERT_FALSE(items.has_value());
      EXPECT_EQ(items.error(), c.error);
      continue;
    }
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_TRUE(html_clipboard_payload((*items)[0].data).has_value());
  }
  // Each of the 5,000 nested divs gives its own line feed; runs of them are not merged.
  EXPECT_EQ(*html_plain_text(repeat("<div>", 5000) + "end"), std::string(5000, '\n') + "end");
  // The same depth reached through Markdown, where each ">" opens another nested blockquote.
  auto quoted = pasteboard_items(std::string(5000, '>') + " quote", "md");
  ASSERT_TRUE(quoted.has_value()) << quoted.error();
  EXPECT_TRUE(html_clipboard_payload((*quoted)[0].data).has_value());
}

}  // namespace
}  // namespace tarvo::cua::service
