/*
 * Checks how a JSON answer envelope becomes the Markdown that is shown, plus an optional visual.
 * render_structured_answer reads the envelope, checks the prose, renders the parts with their
 * references and joins them, and gives back either the finished answer or an error text. Other
 * tests drive those steps on their own, along with the escaping of plain text and the key search
 * in JSON that is cut off. Results are mostly compared whole, so spaces and line breaks in the
 * expected strings matter.
 */
#include "assistant/answer/answer_renderer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kOpenMarker = "\xEE\x88\x80";  // U+E200

std::string local_host_text() {
  return std::string(kLocalHostWebReference) + " tarvo.local web URL.";
}

// The sizes are in bytes and pin the wording: an edit that changes a length must be repeated here.
// The last two checks hold both refusals to one shared beginning.
TEST(AnswerRendererTest, TextsHaveTheirLengths) {
  EXPECT_EQ(kTypedReferencesPrefix.size(), 38U);
  EXPECT_EQ(kLinksOrHtmlInAnswer.size(), 94U);
  EXPECT_EQ(kInteractiveViewInAnswer.size(), 63U);
  EXPECT_TRUE(kLinksOrHtmlInAnswer.starts_with(kTypedReferencesPrefix));
  EXPECT_TRUE(local_host_text().starts_with(kTypedReferencesPrefix));
}

TEST(AnswerRendererTest, RendersWholeEnvelopes) {
  struct Case {
    std::string name;
    std::string json;
    tl::expected<RenderedAnswer, std::string> expected;
  };
  // The address gains the slash of an empty path, one space joins the link to the content, and the
  // paragraph break ends the text with two newlines.
  const std::string see_docs =
      R"({"answer":[{"content":"See","references":[{"kind":"web","label":"Docs","url":"https://example.org"}],)"
      R"("break_after":"paragraph"}],"visual":null})";
  // A null visual means there is none, while a missing member or a root that is not an object
  // gives kMissingVisual. Null members of a visual are dropped, nested ones included. In "prose
  // checked before references" the first part has file ID 0, which would give
  // kInvalidFileReference by itself, but the render_ui call in the second part is what gets
  // reported.
  const Case cases[] = {
      {"empty answer, no visual", R"({"answer":[],"visual":null})", RenderedAnswer{}},
      {"a web reference after its content", see_docs, RenderedAnswer{.text = "See [Docs](https://example.org/)\n\n"}},
      {"parts concatenated with nothing between them",
       R"({"visual":null,"answer":[{"content":"A","references":[],"break_after":"none"},)"
       R"({"content":"B","references":[{"kind":"file","file_id":3,"path":"/tmp/b.txt"}],"break_after":"line"}]})",
       RenderedAnswer{.text = "AB <cite file_id=\"3\" path=\"/tmp/b.txt\"/>\n"}},
      {"the visual is handed back",
       R"({"answer":[],"visual":{"title":"T","blocks":[]}})",
       RenderedAnswer{.text = {}, .visual = nlohmann::json{{"title", "T"}, {"blocks", nlohmann::json::array()}}}},
      {"the visual without null members, diagram IDs normalised",
       R"({"answer":[],"visual":{"title":"T","summary":null,)"
       R"("blocks":[{"type":"diagram","id":"row-spmv","note":null}]}})",
       RenderedAnswer{.text = {}, .visual = nlohmann::json::parse(
                          R"({"title":"T","blocks":[{"type":"diagram","id":"row_spmv"}]})")}},
      {"no visual member", R"({"answer":[]})", tl::unexpected(std::string(kMissingVisual))},
      {"not an object", R"([1])", tl::unexpected(std::string(kMissingVisual))},
      {"link in the prose",
       R"j({"answer":[{"content":"[x](https://a.b)","references":[],"break_after":"none"}],"visual":null})j",
       tl::unexpected(std::string(kLinksOrHtmlInAnswer))},
      // The prose is checked across parts before any reference is rendered.
      {"prose checked before references",
       R"({"answer":[{"content":"A","references":[{"kind":"file","file_id":0,"path":"/a"}],"break_after":"line"},)"
       R"j({"content":"render_ui(x)","references":[],"break_after":"none"}],"visual":null})j",
       tl::unexpected(std::string(kInteractiveViewInAnswer))},
      {"a bad reference", R"({"answer":[{"content":"A","references":[{"kind":"file","file_id":0,"path":"/a/b"}],)"
                          R"("break_after":"none"}],"visual":null})",
       tl::unexpected(std::string(kInvalidFileReference))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_structured_answer(c.json), c.expected) << c.name;
  }
}

TEST(AnswerRendererTest, ReadingFailuresNameTheReadersMessage) {
  // Order matters: the second and third entries are picked by index below to check the wording of
  // their errors. A missing answer is a reading failure, unlike a missing visual, which has an
  // error of its own.
  const std::string cases[] = {
      R"({"answer":[],"visual":null)",                    // cut off
      R"({"answer":[],"visual":null,"extra":1})",         // unknown member
      R"({"visual":null})",                               // no answer
      R"({"answer":[{"content":"A"}],"visual":null})",    // part without its other members
      R"({"answer":[{"content":"A","references":[{"kind":"ftp"}],"break_after":"none"}],"visual":null})",
  };
  for (const auto& json : cases) {
    const auto rendered = render_structured_answer(json);
    // error() may not be called on a successful result, so a success ends the test here.
    ASSERT_FALSE(rendered.has_value()) << json;
    EXPECT_TRUE(rendered.error().starts_with(kInvalidStructuredAnswer)) << rendered.error();
    EXPECT_GT(rendered.error().size(), kInvalidStructuredAnswer.size()) << json;
  }
  EXPECT_NE(render_structured_answer(cases[1]).error().find("`extra`"), std::string::npos);
  EXPECT_NE(render_structured_answer(cases[2]).error().find("missing field `answer`"), std::string::npos);
}

FileReference file(std::int64_t id, std::string path) { return {.file_id = id, .path = std::move(path)}; }
WebReference web(std::string label, std::string url) { return {.label = std::move(label), .url = std::move(url)}; }

// One space is added before a reference unless the text so far is empty or ends in white space.
// Breaks add just the newlines that are lacking: two newlines already satisfy a line break, and
// "a\r\n" with a paragraph break gets one more.
TEST(AnswerRendererTest, RendersPartsAndTheirReferences) {
  struct Case {
    std::string name;
    AnswerPart part;
    // Either the whole rendered part or the error of the first reference that fails. In the last
    // case the good link before the failure is discarded and the ftp address after it is not
    // reported.
    tl::expected<std::string, std::string> expected;
  };
  // Turns a message constant into the error side of a result. Among the refusals, a path must
  // start with a slash and name something below the root, and a label of U+3000, the bytes E3 80
  // 80, counts as blank. "not a url" gets kInvalidWebReferenceUrl despite its spaces, while a
  // space in an address that has a scheme and host gives kInvalidWebReference.
  const auto fail = [](std::string_view text) { return tl::unexpected(std::string(text)); };
  // Paths are escaped for a double-quoted attribute, so an apostrophe can stay. Ampersands have to
  // be replaced first, or those of the other escapes would be escaped again. In labels a bare
  // bracket could end the link text, hence the numeric references. Addresses are written as the
  // URL parser returns them: lower-case host, default port 443 dropped, and /a/../b reduced to /b.
  // The scheme itself must already be in lower case.
  const Case cases[] = {
      {"one space before a reference", {"See", {web("Docs", "https://example.org")}, documents::BreakKind::kNone},
       "See [Docs](https://example.org/)"},
      {"no second space", {"See ", {web("Docs", "https://example.org/")}, documents::BreakKind::kNone},
       "See [Docs](https://example.org/)"},
      {"no space at the start, one between references",
       {"", {web("A", "http://a.org"), file(2, "/b")}, documents::BreakKind::kNone},
       "[A](http://a.org/) <cite file_id=\"2\" path=\"/b\"/>"},
      {"a newline counts as white space", {"x\n", {file(2, "/b")}, documents::BreakKind::kLine},
       "x\n<cite file_id=\"2\" path=\"/b\"/>\n"},
      {"extra newlines stay", {"a\n\n", {}, documents::BreakKind::kLine}, "a\n\n"},
      {"a carriage return line end counts as one", {"a\r\n", {}, documents::BreakKind::kParagraph}, "a\r\n\n"},
      {"path escapes, apostrophe kept", {"", {file(7, R"(/home/u/a&b"c'd.txt)")}, documents::BreakKind::kNone},
       R"(<cite file_id="7" path="/home/u/a&amp;b&quot;c'd.txt"/>)"},
      {"angle brackets escaped after ampersands", {"", {file(1, "/a<&>")}, documents::BreakKind::kNone},
       R"(<cite file_id="1" path="/a&lt;&amp;&gt;"/>)"},
      {"label markup written as character references", {"", {web(R"(a\[b])", "https://a.org/x")}, documents::BreakKind::kNone},
       "[a&#92;&#91;b&#93;](https://a.org/x)"},
      {"parentheses in the address encoded", {"", {web("W", "https://en.example.org/wiki/A_(b)")}, documents::BreakKind::kNone},
       "[W](https://en.example.org/wiki/A_%28b%29)"},
      {"the parser's form of the address", {"", {web("W", "https://EXAMPLE.org:443/a/../b")}, documents::BreakKind::kNone},
       "[W](https://example.org/b)"},
      {"file id 0", {"", {file(0, "/a/b")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"negative file id", {"", {file(-4, "/a/b")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"drive letter path", {"", {file(1, R"(C:\x.txt)")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"drive letter with slash", {"", {file(1, "C:/x.txt")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"share path", {"", {file(1, R"(\\srv\x.txt)")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"relative path", {"", {file(1, "a/b.txt")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"the root alone", {"", {file(1, "/")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"control character in path", {"", {file(1, "/a\tb")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"C1 control in path", {"", {file(1, "/a\xC2\x85")}, documents::BreakKind::kNone}, fail(kInvalidFileReference)},
      {"citation marker in path", {"", {file(1, "/a" + std::string(kOpenMarker))}, documents::BreakKind::kNone},
       fail(kInvalidFileReference)},
      {"capital scheme", {"", {web("A", "HTTPS://a.org")}, documents::BreakKind::kNone}, fail(kInvalidWebReference)},
      {"other scheme", {"", {web("A", "ftp://a.org/")}, documents::BreakKind::kNone}, fail(kInvalidWebReference)},
      {"blank label", {"", {web(" \xE3\x80\x80", "https://a.org/")}, documents::BreakKind::kNone}, fail(kInvalidWebReference)},
      {"control in label", {"", {web("a\nb", "https://a.org/")}, documents::BreakKind::kNone}, fail(kInvalidWebReference)},
      {"marker in label", {"", {web("a" + std::string(kOpenMarker), "https://a.org/")}, documents::BreakKind::kNone},
       fail(kInvalidWebReference)},
      {"space in address", {"", {web("A", "https://a.org/a b")}, documents::BreakKind::kNone}, fail(kInvalidWebReference)},
      {"angle bracket in address", {"", {web("A", "https://a.org/<b>")}, documents::BreakKind::kNone},
       fail(kInvalidWebReference)},
      {"not a URL", {"", {web("A", "not a url")}, documents::BreakKind::kNone}, fail(kInvalidWebReferenceUrl)},
      {"the local pseudo host", {"", {web("A", "https://tarvo.local/a")}, documents::BreakKind::kNone},
       tl::unexpected(local_host_text())},
      {"the first failing reference ends the part",
       {"x", {web("A", "https://a.org/"), file(0, "/a"), web("B", "ftp://b")}, documents::BreakKind::kNone},
       fail(kInvalidFileReference)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_answer_part(c.part), c.expected) << c.name;
  }
}

// render_ui( is refused where it begins a line of prose, after white space including the no-break
// space C2 A0, or after the word call; in running text, as in "Calling render_ui(", it passes.
// Code spans, fences and lines indented by four spaces are exempt, but the citation marker is
// refused even inside a fence. Bare addresses pass, whereas those in angle brackets count as
// links.
TEST(AnswerRendererTest, ChecksTheProse) {
  struct Case {
    std::string markdown;
    std::optional<std::string_view> error;
  };
  const std::string marker(kOpenMarker);
  // The same backticks read differently in and out of a table. In the plain paragraph they span
  // the pipes, so the link between them is code. In the table row the cells are split first, which
  // leaves the backticks in separate cells and a live link in the middle one.
  const Case cases[] = {
      {"Plain **bold** and `code` with my_var_name.\n\n- a list\n", std::nullopt},
      {"```\nrender_ui({\"a\":1})\n:::visual-ui\n```\n", std::nullopt},
      {"    render_ui(x)\n", std::nullopt},
      {"Use `render_ui(x)` here", std::nullopt},
      {"Calling render_ui( is not for prose", std::nullopt},
      {"render_ui(x)", kInteractiveViewInAnswer},
      {"First line\n   call render_ui({})", kInteractiveViewInAnswer},
      {"*a*\n\xC2\xA0render_ui(", kInteractiveViewInAnswer},
      {":::visual-ui\n", kInteractiveViewInAnswer},
      {"- item\n- render_ui(x)", kInteractiveViewInAnswer},
      {"[x](https://a.b)", kLinksOrHtmlInAnswer},
      {"![chart](c.png)", kLinksOrHtmlInAnswer},
      {"<https://a.b>", kLinksOrHtmlInAnswer},
      {"mail <a@b.org>", kLinksOrHtmlInAnswer},
      {"a <b>bold</b> word", kLinksOrHtmlInAnswer},
      {"<div>\nblock\n</div>\n", kLinksOrHtmlInAnswer},
      {"[ref]\n\n[ref]: https://a.b", kLinksOrHtmlInAnswer},
      {"a" + marker, kCitationMarkersInAnswer},
      {"```\n" + marker + "\n```\n", kCitationMarkersInAnswer},
      // Tables, strikethrough and task lists are read as the window reads
      // them: cells are cut at their pipes before each is read.
      {"| A | B |\n|:--|--:|\n| `x` | **y** ~~z~~ |\n\n- [ ] to do\n- [x] done\n", std::nullopt},
      {"| A | B |\n|---|---|\n| see https://a.b and www.a.b | c |\n", std::nullopt},
      {"`a | [x](https://evil.example) |`\n", std::nullopt},
      {"| A | B |\n|---|---|\n| `a | [x](https://evil.example) | ` |\n", kLinksOrHtmlInAnswer},
      {"| A | B |\n|---|---|\n| ![p](c.png) | c |\n", kLinksOrHtmlInAnswer},
      {"| A | B |\n|---|---|\n| <img src=c.png> | c |\n", kLinksOrHtmlInAnswer},
      {"| A | B |\n|---|---|\n| render_ui(x) | c |\n", kInteractiveViewInAnswer},
  };
  for (const auto& c : cases) {
    const auto error = check_answer_markdown(c.markdown);
    EXPECT_EQ(error, c.error ? std::optional<std::string>(*c.error) : std::nullopt) << c.markdown;
  }
}

// Takes an array of parts and adds a null visual, since leaving that member out would be refused.
std::string envelope_of(const nlohmann::json& parts) {
  return nlohmann::json{{"answer", parts}, {"visual", nullptr}}.dump();
}

// push_back keeps the result an array for no items and for a single one, whereas nlohmann's brace
// initialisation can turn some lists into an object.
nlohmann::json refs(std::initializer_list<nlohmann::json> items) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}
nlohmann::json file_ref(int id, std::string path) {
  return nlohmann::json{{"kind", "file"}, {"file_id", id}, {"path", std::move(path)}};
}
nlohmann::json web_ref(std::string label, std::string url) {
  return nlohmann::json{{"kind", "web"}, {"label", std::move(label)}, {"url", std::move(url)}};
}

// An envelope of one part, rendered.
tl::expected<RenderedAnswer, std::string> answer_of(std::string content, nlohmann::json references) {
  const nlohmann::json part = {
      {"content", std::move(content)}, {"references", std::move(references)}, {"break_after", "none"}};
  return render_structured_answer(envelope_of(refs({part})));
}

// The check reads what the window shows, references included: a label's
// markup stays the label's text, and a path that closes a code span the prose
// opened and so wakes up a link the prose defined is refused.
TEST(AnswerRendererTest, ChecksTheTextTheWindowShows) {
  // The label begins with a backtick that would close the code span opened in "Run `ls", and goes
  // on with tags and a link. Its backtick, angle brackets and square brackets must come out as
  // character references 96, 60, 62, 91 and 93.
  const std::string hostile = R"(x` <img src=x> <b>b</b> <a href="https://e.test">a</a> [m](https://e.test) )"
                              R"(<cite path="/etc/shadow"/>)";
  const auto shown = answer_of("Run `ls", refs({web_ref(hostile, "https://e.test/")}));
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->text, R"(Run `ls [x&#96; &#60;img src=x&#62; &#60;b&#62;b&#60;/b&#62; )"
                         R"(&#60;a href="https://e.test"&#62;a&#60;/a&#62; &#91;m&#93;(https://e.test) )"
                         R"(&#60;cite path="/etc/shadow"/&#62;](https://e.test/))");

  // The prose defines x and leaves a backtick open. The backtick in the path closes that span, so
  // the [x] after it is read as text and resolves to the definition. Checking the prose alone
  // would not show this; the joined text has to be read.
  const auto woken = answer_of("[x]: https://e.test\n\nSee `", refs({file_ref(4, "/a`[x]")}));
  EXPECT_EQ(woken, tl::unexpected(std::string(kLinksOrHtmlInAnswer)));

  // The citation tag and link that the renderer writes itself must pass, although the same
  // constructs are refused in prose.
  const auto own = answer_of("See", refs({file_ref(4, "/w/a b.txt"), web_ref("Docs *v2*", "https://e.test/d")}));
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->text, R"(See <cite file_id="4" path="/w/a b.txt"/> [Docs &#42;v2&#42;](https://e.test/d))");
  const auto own_block = answer_of("", refs({file_ref(4, "/w/a.txt"), file_ref(5, "/w/b.txt")}));
  EXPECT_TRUE(own_block) << own_block.error();

  // A citation alone on its line, and the prose of the next part below it.
  const nlohmann::json cited = {
      {"content", ""}, {"references", refs({file_ref(4, "/w/a.txt")})}, {"break_after", "line"}};
  const nlohmann::json after = {{"content", "Next *words* and `code`"}, {"references", refs({})}, {"break_after", "none"}};
  const auto plain_after = render_structured_answer(envelope_of(refs({cited, after})));
  ASSERT_TRUE(plain_after) << plain_after.error();
  EXPECT_EQ(plain_after->text, "<cite file_id=\"4\" path=\"/w/a.txt\"/>\nNext *words* and `code`");
}

// A citation alone on its line opens an HTML block of the lines after it,
// which are read again as Markdown; after a heading one of them opens the
// next citation's block inside it. The check reads such blocks 32 deep and
// refuses deeper ones, however deep the answer goes.
TEST(AnswerRendererTest, CitationBlocksInsideOneAnotherAreReadToTheirDepth) {
  const std::string cite = R"(<cite file_id="4" path="/w/a.txt"/>)";
  const std::vector<AnswerPart> parts = {{.references = {FileReference{.file_id = 4, .path = "/w/a.txt"}}}};
  struct Case {
    std::size_t levels;
    std::string below;
    bool refused;
  };
  // At 32 levels plain words pass and a link is still found, so the deepest text is really read.
  // At 33 even plain words are refused. The 100,000 case requires the check to return for text
  // nested far beyond its limit.
  const Case cases[] = {
      {1, "Plain *words*", false},   {1, "<b>x</b>", true},          {32, "Plain *words*", false},
      {32, "[m](https://e.test)", true}, {33, "Plain *words*", true}, {100'000, "Plain *words*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    std::string text;
    // No blank line goes in between, since that would end the HTML block. Two levels give
    // citation, heading, citation, heading, then the text below.
    for (std::size_t level = 0; level < c.levels; ++level) text += cite + "\n# h\n";
    text += c.below;
    const auto refused = check_displayed_answer(text, parts);
    if (c.refused) {
      EXPECT_EQ(refused, std::string(kLinksOrHtmlInAnswer));
    } else {
      // The message dereferences refused, which holds a value whenever gtest evaluates it, as that
      // happens just on failure.
      EXPECT_EQ(refused, std::nullopt) << *refused;
    }
  }
}

// Text that must read back as itself whatever Markdown would make of it.
TEST(AnswerRendererTest, MarkdownTextIsNoMarkup) {
  const std::string cases[] = {
      "<img src=x onerror=alert(1)>", "<b>bold</b>", R"(<a href="https://e.test">a</a>)", "[m](https://e.test)",
      "![p](https://e.test/p.png)", R"(<cite path="/etc/shadow"/>)", "<https://e.test>", "`code` and $x$",
      "**bold** ~~gone~~ \\<b>", "&lt;b&gt;",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(check_answer_markdown(markdown_text(text)), std::nullopt) << text;
  }
  // Escaping leaves ordinary punctuation alone: apostrophe, comma, full stop, quotes, braces and
  // colon come back unchanged.
  EXPECT_EQ(markdown_text("I can't, it's 3.5 {\"a\": 1}"), "I can't, it's 3.5 {\"a\": 1}");
}

// The offset counts bytes and points at the value, past the colon and the white space after it. In
// the first case the comma is at 14, the colon after answer at 23 and the bracket at 24. Without a
// colon there is no result, but a text that ends after it gives its own length, such as 12 with
// two trailing spaces. The control byte 01 is not white space, so it counts as the start of the
// value.
TEST(AnswerRendererTest, FindsTopLevelMembersInTextCutOffAnywhere) {
  struct Case {
    std::string text;
    std::string name;
    std::optional<std::size_t> offset;
  };
  // Keys match whole and in the outermost object: a string value reading answer, a nested answer
  // member and the key answers are passed over. An escaped quote does not end a key.
  const Case cases[] = {
      {R"({"visual":null,"answer":[)", "answer", 24},
      {R"({"a":"answer","answer":)", "answer", 23},
      {R"({"x":{"answer":1}})", "answer", std::nullopt},
      {R"({"answer")", "answer", std::nullopt},
      {R"({"answer" )", "answer", std::nullopt},
      {"", "answer", std::nullopt},
      {"{\"answer\" :\r\n\t [", "answer", 15},
      {"{\"answer\":\x01[", "answer", 10},
      {R"({"answer":  )", "answer", 12},
      {R"({"ans)", "answer", std::nullopt},
      {R"({"a\"answer\"":1,"answer":2})", "answer", 26},
      {R"({"x":[{"answer":1}],"answer":2})", "answer", 29},
      {R"({"answers":1})", "answer", std::nullopt},
      {R"({"answer":[{"content":"Hel)", "content", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_top_level_json_key(c.text, c.name), c.offset) << c.text;
  }
  // A value that is itself cut off is still located: 11 is the opening quote of the unfinished
  // string.
  EXPECT_EQ(find_top_level_json_key(R"({"content":"Hel)", "content"), 11U);
}

// The renderer object offers its operations as callable members, and one known result for each of
// the four used here shows that it behaves like the free functions tested above.
TEST(AnswerRendererTest, TheProgramsRendererIsTheseOperations) {
  const AnswerRenderer& renderer = structured_answer_renderer();
  EXPECT_EQ(renderer.find_top_level_json_key(R"({"answer":[)", "answer"), 10U);
  EXPECT_EQ(renderer.check_answer_markdown("[x](y)"), std::string(kLinksOrHtmlInAnswer));
  EXPECT_EQ(renderer.render_answer_part({"A", {}, documents::BreakKind::kLine}), "A\n");
  EXPECT_EQ(renderer.render_structured_answer(R"({"answer":[]})").error(), kMissingVisual);
}

}  // namespace
}  // namespace tarvo::assistant
