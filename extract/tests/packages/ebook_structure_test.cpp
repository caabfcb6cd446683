/*
 * Builds small EPUB archives in a temporary folder and checks which of their entries become
 * chapters, in what order, with what title and body, and which inputs make the whole book fail.
 * Most tests assemble pages with xhtml() and manifests with package_document(), hand the parts to
 * read_epub(), and compare the units it returns. read_epub() reuses one file name, so the cases of
 * a test share a folder and run strictly one after another. The last part of the failure test goes
 * round it and calls extract_epub_units() on files that are not archives or do not exist.
 */
#include "extract/packages/ebook_structure.hpp"

#include "extract/document_text.hpp"
#include "extract/packages/package_text.hpp"
#include "extract/packages/package_xml.hpp"
#include "extract/tests/zip_builder.hpp"
#include "extract/tests/structured_testing.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::extract {

namespace {

namespace fs = std::filesystem;
using testing::ZipPart;

// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before a reader opens the path. Binary mode keeps line ends and raw bytes as given.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The fixed head title is a marker: no expected title or body contains "Head title", so a reader
// that let the head leak into a chapter would fail the comparisons. The body goes in unescaped,
// which lets cases pass markup.
std::string xhtml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>"
         "Head title</title></head><body>" +
         body + "</body></html>";
}

// A package document with these (id, href) items and this spine of idrefs.
std::string package_document(const std::vector<std::pair<std::string, std::string>>& items,
                             const std::vector<std::string>& spine) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><manifest>";
  for (const auto& [id, href] : items) {
    // Nothing is escaped, so ids and hrefs must not contain quotes, ampersands or angle brackets.
    // An href such as "my%20chapter.xhtml" reaches the reader with its %20 intact.
    text += "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>";
  }
  text += "</manifest><spine>";
  // An idref is written even if no item has that id; the case with a spine of unknown ids depends
  // on it.
  for (const std::string& idref : spine) text += "<itemref idref=\"" + idref + "\"/>";
  return text + "</spine></package>";
}

// Keeps unit order and repeats, so one comparison of the list covers which chapters were read, in
// what sequence and how often.
std::vector<std::string> titles(const StructuredDocument& document) {
  std::vector<std::string> found;
  for (const StructuredUnit& unit : document.units) found.push_back(unit.title);
  return found;
}

// Overwrites book.epub on each call and goes through the general extract_structured_units(), so
// choosing the EPUB reader is exercised too. The file stays in the folder afterwards, and the
// Sphinx test reads it a second time as plain text.
tl::expected<StructuredDocument, ExtractionError> read_epub(const tarvo::testing::TempDir& dir,
                                                            const std::vector<ZipPart>& parts) {
  write(dir / "book.epub", testing::build_zip(parts));
  return extract_structured_units(dir / "book.epub");
}

TEST(EbookStructure, ReadsTheSpineChaptersAsUnitsWithOneSectionEach) {
  tarvo::testing::TempDir dir;
  // The manifest and spine mix prefixed names with the awkward entries a reader must survive.
  // "ch1" is declared twice and the later href wins, so old.xhtml stays unread. The itemref with
  // an unknown id and the one without an idref are skipped, linear="no" does not exclude ch2, and
  // nav.xhtml is in the manifest but not in the spine, so it gives no unit.
  const std::string opf =
      "<?xml version=\"1.0\"?>\n<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\"><opf:manifest>"
      "<opf:item opf:id=\"cover\" href=\"cover.xhtml\"/>"
      "<opf:item id=\"ch1\" href=\"Text/old.xhtml\"/>"
      "<opf:item id=\"ch1\" href=\"Text/ch1.xhtml\"/>"
      "<opf:item id=\"ch2\" href=\"Text/ch2.xhtml\"/>"
      "<opf:item id=\"nav\" href=\"nav.xhtml\"/>"
      "<opf:item href=\"Text/ch1.xhtml\"/>"
      "</opf:manifest><opf:spine>"
      "<opf:itemref idref=\"cover\"/><opf:itemref idref=\"ch1\"/><opf:itemref idref=\"unknown\"/>"
      "<opf:itemref/><opf:itemref idref=\"ch2\" linear=\"no\"/>"
      "</opf:spine></opf:package>";
  // Covers how text joins: inline tags add no gap, so "First <b>para</b>graph." becomes "First
  // paragraph.", the blank paragraph gives no line, and the CDATA text "a < b" is taken literally.
  // The heading's two leading spaces stay in the body but are trimmed from the title.
  const std::string chapter1 = xhtml(
      "<h1>  Chapter <em>One</em></h1><p>   </p><p>First <b>para</b>graph.</p>"
      "<div>Loose text<ul><li>An item</li></ul><h4>Minor heading</h4><table><tr><td>Cell</td></tr></table></div>"
      "<h2>Two</h2><section><h3>Three</h3></section><p><![CDATA[a < b]]></p>");
  // The container file names another package document: it is not read.
  const std::string container = "<container><rootfiles><rootfile full-path=\"other.opf\"/></rootfiles></container>";
  // Chapter 2 is stored before chapter 1, so the expected order can come from the spine but not
  // from the archive. Hrefs are relative to the package document: "Text/ch1.xhtml" in
  // OEBPS/content.opf means OEBPS/Text/ch1.xhtml.
  const auto document = read_epub(
      dir, {{"mimetype", "application/epub+zip", false},
            {"META-INF/container.xml", container},
            {"OEBPS/Text/ch2.xhtml", "<!DOCTYPE html>\n<html><body><p>Second chapter.</p></body></html>"},
            {"OEBPS/Text/ch1.xhtml", chapter1},
            {"OEBPS/Text/old.xhtml", xhtml("<p>Replaced in the manifest.</p>")},
            {"OEBPS/cover.xhtml", xhtml("<div><img src=\"cover.jpg\" alt=\"Cover\"/></div>")},
            {"OEBPS/nav.xhtml", xhtml("<p>Contents</p>")},
            {"OEBPS/content.opf", opf}});
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->unit_kind, "chapter");
  // Three spine entries lead to a page, but the cover has just an image, whose alt text does not
  // count as text. It gives no unit and uses up no number, so ch1.xhtml is "chapter 1".
  ASSERT_EQ(document->units.size(), 2u);
  EXPECT_EQ(document->units[0],
            (StructuredUnit{1, "chapter 1", "Chapter One",
                            "  Chapter One\nFirst paragraph.\nLoose text\nAn item\nMinor heading\nCell\nTwo\nThree\na < b"}));
  // Its document type declaration declares nothing and is passed over.
  EXPECT_EQ(document->units[1], (StructuredUnit{2, "chapter 2", "Second chapter.", "Second chapter."}));
  // Headings inside a chapter open no sections of their own: "Minor heading", "Two" and "Three"
  // are lines of the first unit's body, and the two chapters give two sections.
  EXPECT_EQ(document->sections,
            (std::vector<StructuredSection>{{1, std::nullopt, 1, "Chapter One", 1, 1, "chapter"},
                                            {2, std::nullopt, 1, "Second chapter.", 2, 2, "chapter"}}));
}

// Chapters as e-book makers write them: every block of the page gives its
// own line, a block's words outside the blocks nested in it included, and
// nothing is read twice.
TEST(EbookStructure, ChaptersKeepEveryBlockOfTheirPage) {
  struct Case {
    std::string label;
    std::string body;
    // Compared byte for byte, line ends included: the Sphinx code keeps the newline that ends its
    // pre element, while the pandoc code has none to keep.
    std::string lines;
  };
  // Block elements part lines and inline ones do not. In
  // "<li>before<ol><li>inner</li></ol>after</li>" the outer item's words are split around the
  // inner list and come out as three lines in page order, whereas "the <em>charts</em>" stays one
  // line. Inside pre, the source's own newlines are kept, and script and style content is dropped.
  const std::vector<Case> cases = {
      {"a nested list with paragraphs in its items",
       "<ul><li><p>Install</p><ul><li>the tools</li><li>the <em>charts</em></li></ul></li><li>Run</li></ul>",
       "Install\nthe tools\nthe charts\nRun"},
      {"an item's words around its inner list", "<ol><li>before<ol><li>inner</li></ol>after</li></ol>",
       "before\ninner\nafter"},
      {"code as Sphinx sets it",
       "<div class=\"highlight\"><pre><span></span><span class=\"n\">run</span>(<span>1</span>)\nstop()\n</pre></div>",
       "run(1)\nstop()\n"},
      {"code as pandoc sets it",
       "<pre class=\"sourceCode\"><code><span id=\"cb1-1\"><a href=\"#cb1-1\" aria-hidden=\"true\"></a>const x = 1;"
       "</span>\n<span id=\"cb1-2\">x++;</span></code></pre>",
       "const x = 1;\nx++;"},
      {"a table's caption and cells",
       "<table><caption>Depths</caption><thead><tr><th><p>Buoy</p></th><th>Metres</th></tr></thead>"
       "<tbody><tr><td>North</td><td>12</td></tr></tbody></table>",
       "Depths\nBuoy\nMetres\nNorth\n12"},
      {"terms and definitions", "<dl class=\"field-list\"><dt>Tide</dt><dd><p>High at noon</p></dd><dt>Wind</dt>"
                                "<dd>West</dd></dl>",
       "Tide\nHigh at noon\nWind\nWest"},
      {"a quotation and the smaller headings",
       "<blockquote>Said once<p>and again</p></blockquote><h4>Four</h4><h5>Five</h5><h6>Six</h6>",
       "Said once\nand again\nFour\nFive\nSix"},
      {"a division's loose text and a note",
       "<div class=\"substance\"><label class=\"ocn\">692</label><h1>Reporting bugs</h1></div>"
       "<div class=\"admonition note\"><p class=\"admonition-title\">Note</p>Mind the tide</div>",
       "692\nReporting bugs\nNote\nMind the tide"},
      {"text straight in the body and a script beside it",
       "Loose words<script>var shown = false;</script><p>kept</p><style>p {}</style>",
       "Loose words\nkept"},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    // There is no package document here, so the chapter is found by its file name and these cases
    // do not depend on spine handling.
    const auto document = read_epub(dir, {{"OEBPS/ch.xhtml", xhtml(c.body)}});
    ASSERT_TRUE(document) << c.label << ": " << document.error().message();
    // Stops the test before units[0] is read from an empty list.
    ASSERT_EQ(document->units.size(), 1u) << c.label;
    EXPECT_EQ(document->units[0].body, c.lines) << c.label;
  }
}

TEST(EbookStructure, FindsChaptersByTheSpineOrElseByName) {
  const std::string chapter = xhtml("<p>x</p>");
  // The text becomes the chapter's title, which shows the entry that was read even where two share
  // a name, as with ch1.xhtml and OEBPS/ch1.xhtml.
  auto named = [](std::string text) { return xhtml("<p>" + text + "</p>"); };
  struct Case {
    std::string label;
    std::vector<ZipPart> parts;
    std::vector<std::string> titles;
  };
  // Hrefs are not percent-decoded, so "my%20chapter.xhtml" does not find "my chapter.xhtml"; it is
  // skipped like the missing one, leaving "two". The first package document means first in the
  // archive, not by name: b/second.opf precedes a/first.opf. Flag bit 0 marks a ZIP entry as
  // encrypted, which makes it impossible to open. Without a usable package document or spine,
  // chapters are chosen by name: ".xhtml" and ".html" count in lower case, ".htm" and
  // "Upper.XHTML" do not, and "ch10" sorts before "ch2" because '1' is less than '2'.
  const std::vector<Case> cases = {
      {"package document at the root",
       {{"ch1.xhtml", named("root one")},
        {"OEBPS/ch1.xhtml", named("folder one")},
        {"book.opf", package_document({{"a", "ch1.xhtml"}}, {"a"})}},
       {"root one"}},
      {"hrefs taken as written",
       {{"OEBPS/my chapter.xhtml", named("spaced")},
        {"OEBPS/ch2.xhtml", named("two")},
        {"OEBPS/content.opf",
         package_document({{"a", "my%20chapter.xhtml"}, {"b", "ch2.xhtml"}, {"c", "missing.xhtml"}}, {"a", "c", "b"})}},
       {"two"}},
      {"repeated itemref",
       {{"OEBPS/ch1.xhtml", named("one")},
        {"OEBPS/content.opf", package_document({{"a", "ch1.xhtml"}}, {"a", "a"})}},
       {"one", "one"}},
      {"the first package document counts",
       {{"a/ch.xhtml", named("from a")},
        {"b/ch.xhtml", named("from b")},
        {"b/second.opf", package_document({{"x", "ch.xhtml"}}, {"x"})},
        {"a/first.opf", package_document({{"x", "ch.xhtml"}}, {"x"})}},
       {"from b"}},
      {"a package document that cannot be opened is passed over",
       {{"a/ch.xhtml", named("from a")},
        {"b/ch.xhtml", named("from b")},
        ZipPart("b/locked.opf", package_document({{"x", "ch.xhtml"}}, {"x"})).with_flags(1),
        {"a/first.opf", package_document({{"x", "ch.xhtml"}}, {"x"})}},
       {"from a"}},
      {"no package document: names in byte order",
       {{"ch2.xhtml", named("ch2")},
        {"ch10.xhtml", named("ch10")},
        {"notes.htm", named("htm")},
        {"Upper.XHTML", named("upper")},
        {"nav.xhtml", named("nav")},
        {"a.html", named("a")},
        ZipPart("b.xhtml", named("locked")).with_flags(1),
        {"content.OPF", package_document({{"a", "nav.xhtml"}}, {"a"})}},
       {"a", "ch10", "ch2", "nav"}},
      {"spine of unknown ids",
       {{"OEBPS/z.xhtml", named("z")},
        {"OEBPS/y.xhtml", named("y")},
        {"OEBPS/content.opf", package_document({{"a", "z.xhtml"}}, {"b", "c"})}},
       {"y", "z"}},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    const auto document = read_epub(dir, c.parts);
    ASSERT_TRUE(document) << c.label << ": " << document.error().message();
    EXPECT_EQ(titles(*document), c.titles) << c.label;
  }
}

TEST(EbookStructure, ChaptersThatAreNotXmlAreReadAsHtml) {
  const std::string doctype =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n<html><head><title>T</title><style>p { x: 1 }</style></head>\n"
      "<body>\n  <p>First &amp; line<br/>broken</p>\n<p>Second</p></body></html>";
  // &eacute; and &nbsp; are not among the entities XML predefines, which is what sends this page
  // to the HTML reading. The mixed-case tags check that tag names match regardless of case, and
  // the "</p>" inside the script must not end anything.
  const std::string entity = "<html><HEAD><Title>T</Title></HEAD><body><p>Caf&eacute;&nbsp;bar &#x41;&#66;</p>"
                             "<Script>var x = '</p>';</script><style/><p>&bogus; &amp</p></body></html>";
  // Trimming has to come before the cut: the 30 spaces go first and 100 x's remain. Cutting first
  // would leave 70 x's. The body keeps both the indent and the "yy".
  const std::string indented = std::string(30, ' ') + std::string(100, 'x') + "yy";
  std::string wide;
  // 150 two-byte characters make 300 bytes. The title limit counts characters, so 100 of them, or
  // 200 bytes, are expected; a cut at 100 bytes would keep half as many.
  for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
  struct Case {
    std::string label;
    std::string chapter;
    std::string title;
    std::string body;
  };
  // When a page is read as HTML, tags turn into spaces and no lines are made. "<p>Open
  // <b>bold</p>" gives one space for <p>, "Open " with its own space, one for <b>, "bold" and one
  // for </p>, hence " Open  bold ". The title is the same text with its ends trimmed but the inner
  // double space kept. The last case is well-formed XML, so it is split into lines again, and its
  // blank h2 adds none.
  const std::vector<Case> cases = {
      // A declaration without an internal subset leaves the chapter XML; a
      // line break parts the words on either side.
      {"document type declaration", doctype, "First & line", "First & line\nbroken\nSecond"},
      // The head, a script (a "</p>" in it included) and a style sheet give
      // a space each; references XHTML does not name stay as written.
      {"HTML entity", entity, "Caf\xC3\xA9\xC2\xA0" "bar AB    &bogus; &amp",
       "    Caf\xC3\xA9\xC2\xA0" "bar AB    &bogus; &amp   "},
      {"ill-formed", "<p>Open <b>bold</p>", "Open  bold", " Open  bold "},
      {"a head left unclosed", "<html><head><title>T</title><BODY><p>Shown &amp; kept</p>", "Shown & kept",
       "    Shown & kept "},
      {"title cut to 100 characters", xhtml("<h1>" + wide + "</h1>"), wide.substr(0, 200), wide},
      {"title trimmed before the cut", xhtml("<h1>" + indented + "</h1>"), std::string(100, 'x'), indented},
      {"nested paragraphs give their text once", xhtml("<p>a<p>b</p>c</p><h1>d<h2> </h2></h1>"), "a",
       "a\nb\nc\nd"},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    const auto document = read_epub(dir, {{"OEBPS/ch.xhtml", c.chapter}});
    ASSERT_TRUE(document) << c.label << ": " << document.error().message();
    ASSERT_EQ(document->units.size(), 1u) << c.label;
    EXPECT_EQ(document->units[0].title, c.title) << c.label;
    EXPECT_EQ(document->units[0].body, c.body) << c.label;
  }
}

// A chapter as Sphinx writes it: a document type declaration, a head of
// title, style sheet and scripts, a named entity that XML does not know.
// Both readers give the page's words and none of its head.
TEST(EbookStructure, SphinxChaptersGiveTheirPageNotTheirHead) {
  // The words in the head differ from those in the body, so finding one of them in the output
  // proves that the head was read.
  const std::string chapter =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\" />\n"
      "<title>Install &#8212; Harbour 1.0 documentation</title>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"_static/pygments.css\" />\n"
      "<style>div.sphinxsidebar { float: left }</style>\n"
      "<script src=\"_static/doctools.js\"></script><script>DOCUMENTATION_OPTIONS = {}</script></head>\n"
      "<body><section id=\"install\"><h1>Install the survey&nbsp;tools</h1>\n"
      "<p>Run the installer<br/>then restart &mdash; twice.</p></section></body></html>";
  tarvo::testing::TempDir dir;
  const auto document = read_epub(dir, {{"mimetype", "application/epub+zip", false},
                                        {"OEBPS/content.opf", package_document({{"c", "install.xhtml"}}, {"c"})},
                                        {"OEBPS/install.xhtml", chapter}});
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->units.size(), 1u);
  // Reads the archive that read_epub() has just left in the folder, so both readers are given
  // identical bytes.
  const auto plain = extract_document_text(dir / "book.epub");
  ASSERT_TRUE(plain) << plain.error().message();
  // Looks for pieces of text instead of comparing whole bodies, so the two readers may differ in
  // spacing and line breaks. The trace prints the body in question when a check fails.
  for (const std::string& body : {document->units[0].body, plain->text}) {
    SCOPED_TRACE(body);
    for (const char* shown :
         {"Install the survey\xC2\xA0tools", "Run the installer", "then restart \xE2\x80\x94 twice."}) {
      EXPECT_NE(body.find(shown), std::string::npos) << shown;
    }
    // The first five come from the title, link, style sheet and scripts of the head. A surviving
    // "&nbsp;" or "&mdash;" would mean an unresolved reference, and "installerthen" would mean
    // that the <br/> was dropped without parting the words.
    for (const char* unseen : {"documentation", "pygments", "sphinxsidebar", "doctools", "DOCUMENTATION_OPTIONS",
                               "&nbsp;", "&mdash;", "installerthen"}) {
      EXPECT_EQ(body.find(unseen), std::string::npos) << unseen;
    }
  }
  // The title comes from the page's h1, not from the head's "Install &#8212; Harbour 1.0
  // documentation".
  EXPECT_EQ(document->units[0].title, "Install the survey\xC2\xA0tools");
}

TEST(EbookStructure, FailsOnUnreadablePartsAndBooksWithoutText) {
  const std::string spine = package_document({{"a", "a.xhtml"}, {"b", "b.xhtml"}}, {"a", "b"});
  const std::string text = xhtml("<p>Text</p>");
  struct Case {
    std::string label;
    std::vector<ZipPart> parts;
    ExtractionError::Kind kind;
    // Left empty where the case checks the error's kind but not its wording.
    std::optional<std::string> message;
  };
  // One bad chapter fails the book, although a.xhtml is readable. The oversized chapter is small
  // in fact and just claims one byte over kMaxXmlPartBytes, so the claim alone is enough to refuse
  // it. A locked chapter named by the spine is an error, while one found by name is passed over.
  // Likewise an ill-formed package document fails, with no fallback to file names, unlike one that
  // cannot be opened. A spine entry missing from the archive is not itself an error: with a.xhtml
  // lacking text, what is reported is the lack of readable content.
  const std::vector<Case> cases = {
      {"chapter not UTF-8",
       {{"OEBPS/a.xhtml", text}, {"OEBPS/b.xhtml", xhtml("<p>Caf\xE9</p>")}, {"OEBPS/content.opf", spine}},
       ExtractionError::Kind::Io,
       std::string(kPartNotUtf8)},
      {"chapter too large",
       {{"OEBPS/a.xhtml", text},
        ZipPart("OEBPS/b.xhtml", text).with_claimed_size(static_cast<std::uint32_t>(kMaxXmlPartBytes + 1)),
        {"OEBPS/content.opf", spine}},
       ExtractionError::Kind::Parse,
       "document parse error: OEBPS/b.xhtml exceeds XML size limit"},
      {"chapter cannot be opened",
       {{"OEBPS/a.xhtml", text}, ZipPart("OEBPS/b.xhtml", text).with_flags(1), {"OEBPS/content.opf", spine}},
       ExtractionError::Kind::Zip,
       std::nullopt},
      {"package document ill-formed",
       {{"OEBPS/a.xhtml", text}, {"OEBPS/content.opf", "<package><manifest></package>"}},
       ExtractionError::Kind::Parse,
       std::nullopt},
      {"package document not UTF-8",
       {{"OEBPS/a.xhtml", text}, {"OEBPS/content.opf", "<package>\xFF</package>"}},
       ExtractionError::Kind::Io,
       std::string(kPartNotUtf8)},
      {"no chapter with text",
       {{"OEBPS/a.xhtml", xhtml("<div><img src=\"cover.jpg\" alt=\"Cover\"/></div><p> </p><script>x()</script>")},
        {"OEBPS/content.opf", spine}},
       ExtractionError::Kind::Parse,
       "document parse error: document has no readable content"},
      {"no chapters", {{"mimetype", "application/epub+zip"}}, ExtractionError::Kind::Parse,
       "document parse error: document has no readable content"},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    const auto document = read_epub(dir, c.parts);
    // Must stop the test here, because error() may be called only on a result that holds no value.
    ASSERT_FALSE(document) << c.label;
    EXPECT_EQ(document.error().kind, c.kind) << c.label << ": " << document.error().message();
    if (c.message) {
      EXPECT_EQ(document.error().message(), *c.message) << c.label;
    }
  }

  write(dir / "plain.epub", "not a zip archive");
  // Calls the EPUB reader directly. A file that exists but is no archive gives a Zip error, and a
  // path with no file gives an Io error, so callers can tell the two apart.
  const auto not_zip = extract_epub_units(dir / "plain.epub");
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind, ExtractionError::Kind::Zip);
  EXPECT_TRUE(not_zip.error().message().starts_with("zip error: ")) << not_zip.error().message();
  const auto missing = extract_epub_units(dir / "missing.epub");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExtractionError::Kind::Io);
}

TEST(EbookStructure, DeeplyNestedParagraphsGiveTheirTextOnce) {
  // Read as each paragraph's whole subtree, the 2000 paragraphs would
  // repeat the 70,000 bytes inside them 2000 times over.
  std::string chapter = "<html><body>";
  // The paragraphs are closed again below, so the page is well-formed XML and they really nest
  // 2000 deep.
  for (int i = 0; i < 2000; ++i) chapter += "<p>";
  chapter += std::string(70000, 'x');
  for (int i = 0; i < 2000; ++i) chapter += "</p>";
  chapter += "</body></html>";
  tarvo::testing::TempDir dir;
  const auto document = read_epub(dir, {{"OEBPS/ch.xhtml", chapter}});
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->units.size(), 1u);
  // Exact equality also shows that the 1999 outer paragraphs, which have no words of their own,
  // add no empty lines.
  EXPECT_EQ(document->units[0].body, std::string(70000, 'x'));
}

}  // namespace
}  // namespace tarvo::extract
