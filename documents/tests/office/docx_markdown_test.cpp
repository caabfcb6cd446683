// DOCX to Markdown and text as a reader of the document sees it: list
// numbers as Word counts them, and a document python-docx makes, with
// Word's list styles, a break, a link, code, a quote, merged cells and
// text that looks like Markdown, rendered by cmark-gfm into what Word shows.

#include "documents/office/docx_markdown.hpp"

#include "extract/tests/zip_builder.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// Goes inside the root tag of each part, since a prefix used without a declaration is an error to
// a namespace-aware parser.
constexpr std::string_view kNamespaces =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// Both arguments go into the XML as they are, so text holding &, < or > must be escaped by the
// caller. xml:space="preserve" keeps blanks at either end of the text. An empty text still makes a
// run, just one with nothing to show.
std::string paragraph(std::string_view text, std::string_view properties = "") {
  return "<w:p><w:pPr>" + std::string(properties) + "</w:pPr><w:r><w:t xml:space=\"preserve\">" + std::string(text) +
         "</w:t></w:r></w:p>";
}

// The level counts from 0. The id names a w:num entry, not the abstract definition behind it, and
// "0" means no list at all.
std::string numbered(std::string_view num_id, int level) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::string(num_id) +
         "\"/></w:numPr>";
}

// In the label text %1 stands for the count of level 0, %2 for that of level 1 and so on, one more
// than the index. Indents are in twentieths of a point, so 720 is half an inch.
std::string level(int index, std::string_view format, std::string_view text, int indent, int start = 1) {
  return "<w:lvl w:ilvl=\"" + std::to_string(index) + "\"><w:start w:val=\"" + std::to_string(start) +
         "\"/><w:numFmt w:val=\"" + std::string(format) + "\"/><w:lvlText w:val=\"" + std::string(text) +
         "\"/><w:pPr><w:ind w:left=\"" + std::to_string(indent) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
}

// Lists 1 and 2 share one three-level definition, 3 restarts it, 5 starts
// it at 5; list 4 is bullets.
const std::string kNumbering =
    "<w:numbering " + std::string(kNamespaces) + "><w:abstractNum w:abstractNumId=\"0\">" +
    level(0, "decimal", "%1.", 720) + level(1, "lowerLetter", "%2)", 1440) + level(2, "decimal", "%1.%2.%3.", 2160) +
    "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\">" + level(0, "bullet", "\xEF\x82\xB7", 720) +
    "</w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/>"
    "</w:lvlOverride></w:num>"
    "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/></w:num>"
    "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/>"
    "</w:lvlOverride></w:num></w:numbering>";

// Steps has no numbering of its own and gets list 1 only by following basedOn to ListNumber.
// Neither style names a level, which means level 0.
const std::string kStyles =
    "<w:styles " + std::string(kNamespaces) +
    "><w:style w:type=\"paragraph\" w:styleId=\"ListNumber\"><w:name w:val=\"List Number\"/>"
    "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Steps\"><w:name w:val=\"Steps\"/><w:basedOn w:val=\"ListNumber\"/>"
    "</w:style></w:styles>";

// Each call overwrites the same file, so a caller has to finish reading one document before it
// writes the next.
fs::path write_docx(const tarvo::testing::TempDir& dir, const std::string& body) {
  const fs::path path = dir / "numbers.docx";
  // The stream is a temporary that is closed at the end of this statement, so the archive is
  // complete on disk before the path is returned.
  std::ofstream(path, std::ios::binary) << extract::testing::build_zip(
      {{"word/document.xml", "<w:document " + std::string(kNamespaces) + "><w:body>" + body + "</w:body></w:document>"},
       {"word/numbering.xml", kNumbering},
       {"word/styles.xml", kStyles}});
  return path;
}

// Counts belong to the abstract definition, so lists 1 and 2 run on from each other. Lists 3 and 5
// override level 0 and count alone: after x and y, list 3 gives 1 and 2, list 5 gives 5, and list
// 1 goes on with 3 as if they had not been there.
TEST(DocxMarkdown, ListItemsAreNumberedAsWordNumbersThem) {
  // In the nested case C has the label "%1.%2.%3.": B is the second top item, b1 the first below
  // it and C the first below that, giving 2.a.1. with the middle count in its own level's letters.
  // In the style case b names numId 0, which beats the style and uses up no number, so c is 2.
  const struct Case {
    std::string label;
    std::string body;
    // Carries the label as Word prints it, letters included, with four spaces for each list item
    // it is nested under. Terms sits at level 1 but follows a heading, not an item, so it is not
    // indented.
    std::string text;
    // Markdown has no lettered lists, so a) becomes 1. and the renderer counts from there. A
    // heading cannot be a list item, so its number is written into the heading text. Blank lines
    // separate paragraphs from lists and a bullet list from a numbered one.
    std::string markdown;
  } cases[] = {
      {"numbering continues across other paragraphs",
       paragraph("one", numbered("1", 0)) + paragraph("plain") + paragraph("two", numbered("1", 0)),
       "1. one\nplain\n2. two\n", "1. one\n\nplain\n\n2. two\n"},
      {"a shallower item restarts the levels below it",
       paragraph("A", numbered("1", 0)) + paragraph("a1", numbered("1", 1)) + paragraph("a2", numbered("1", 1)) +
           paragraph("B", numbered("1", 0)) + paragraph("b1", numbered("1", 1)) + paragraph("C", numbered("1", 2)),
       "1. A\n    a) a1\n    b) a2\n2. B\n    a) b1\n        2.a.1. C\n",
       "1. A\n    1. a1\n    2. a2\n2. B\n    1. b1\n        1. C\n"},
      {"instances of one definition share its count", paragraph("x", numbered("1", 0)) + paragraph("y", numbered("2", 0)),
       "1. x\n2. y\n", "1. x\n2. y\n"},
      {"an instance that overrides a level counts on its own",
       paragraph("x", numbered("1", 0)) + paragraph("y", numbered("1", 0)) + paragraph("z", numbered("3", 0)) +
           paragraph("w", numbered("3", 0)) + paragraph("v", numbered("5", 0)) + paragraph("u", numbered("1", 0)),
       "1. x\n2. y\n1. z\n2. w\n5. v\n3. u\n", "1. x\n2. y\n1. z\n2. w\n5. v\n3. u\n"},
      {"the style's list, and numId 0 taking a paragraph out of it",
       paragraph("a", "<w:pStyle w:val=\"ListNumber\"/>") +
           paragraph("b", "<w:pStyle w:val=\"ListNumber\"/>" + numbered("0", 0)) +
           paragraph("c", "<w:pStyle w:val=\"Steps\"/>"),
       "1. a\nb\n2. c\n", "1. a\n\nb\n\n2. c\n"},
      {"bullets, and a list of another kind after them",
       paragraph("dot", numbered("4", 0)) + paragraph("count", numbered("1", 0)),
       "\u2022 dot\n1. count\n", "- dot\n\n1. count\n"},
      {"a numbered paragraph without text still shows its number",
       paragraph("first", numbered("1", 0)) + paragraph("", numbered("1", 0)) + paragraph("third", numbered("1", 0)),
       "1. first\n2.\n3. third\n", "1. first\n2.\n3. third\n"},
      {"an undefined list is no list", paragraph("free", numbered("99", 0)), "free\n", "free\n"},
      {"a numbered heading shows its number",
       paragraph("Scope", "<w:pStyle w:val=\"Heading1\"/>" + numbered("1", 0)) + paragraph("Terms", numbered("1", 1)),
       "1. Scope\na) Terms\n", "# 1. Scope\n\n1. Terms\n"},
  };
  const tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path docx = write_docx(dir, c.body);
    const auto text = docx_plain_text(docx);
    // Only a successful result may be dereferenced, so a failed conversion ends the test here and
    // the cases after it do not run.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
    const auto markdown = docx_markdown(docx);
    ASSERT_TRUE(markdown) << markdown.error();
    EXPECT_EQ(*markdown, c.markdown);
  }
}

// What cmark-gfm, with its table extension and without raw HTML, makes of
// the Markdown.
std::string rendered(const std::string& markdown) {
  // Has to come before the lookups below, which find no extension by name until the core ones are
  // registered. Repeated calls do no harm.
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
  // With this attached, unescaped tildes would come out as struck text, so the "~~struck~~" case
  // really tests the escaping.
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("strikethrough"));
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* root = cmark_parser_finish(parser);
  // The default options replace raw HTML with a "raw HTML omitted" comment. The extension list
  // belongs to the parser, so the parser is freed after rendering.
  char* html = cmark_render_html(root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  std::string out(html);
  // cmark hands over a malloc'd string, so it is copied first and then released with free().
  std::free(html);
  cmark_node_free(root);
  cmark_parser_free(parser);
  return out;
}

// Text that CommonMark or its extensions would read as markup renders as
// the paragraph it is in the document.
TEST(DocxMarkdown, TextThatLooksLikeMarkdownRendersAsWritten) {
  // Left unescaped, each kind of markup here would be read differently: "2024. A good year" would
  // open a list starting at 2024, "---" would draw a rule, and "&copy;" would show a sign in place
  // of its six letters and marks.
  const std::string_view texts[] = {
      "- not an item", "+ nor this", "> no quote", "=== no heading", "---", "***", "1) one", "2024. A good year",
      "# not a heading", "C# and F#", "*x* and _y_", "a_snake_name", "[link](x) and ![pic](y)", "`tick` ``two``",
      "~~struck~~ ~one~", "a | b | c", "&amp; &#42; &copy;", "<div>", "Dear <Customer Name>", "C:\\path\\",
      "<https://example.com>", "[^note]", "100 * 2 = 200",
  };
  // Follows cmark's own output escaping, which also turns a double quote into an entity. The XML
  // escaping in the loop below leaves quotes alone, as element text allows them.
  const auto html_escaped = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
    }
    return out;
  };
  const tarvo::testing::TempDir dir;
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    std::string body;
    // paragraph() does not escape, so it is done here. The text "&amp;" is stored as "&amp;amp;",
    // read back from the XML as "&amp;", and must reach the HTML as "&amp;amp;" again.
    for (const char c : text) body += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    const auto markdown = docx_markdown(write_docx(dir, paragraph(body)));
    ASSERT_TRUE(markdown) << markdown.error();
    // Comparing the whole output also catches a text that was split into several blocks.
    EXPECT_EQ(rendered(*markdown), "<p>" + html_escaped(text) + "</p>\n") << *markdown;
  }
}

// Saves the document to the path in its first argument. The hyperlink is built from raw elements
// around an external relationship. Setting text on a merged cell replaces what the joined cells
// held, so 'wide' covers columns 0 and 1 of row 1, and 'tall' covers rows 1 and 2 of column 2.
constexpr std::string_view kPythonDocx = R"py(
import sys
import docx
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.oxml import OxmlElement
from docx.oxml.ns import qn

d = docx.Document()
d.add_heading('Report', level=1)
d.add_paragraph('# not a heading')
d.add_paragraph('2024. A good year')
d.add_paragraph('*x* and <b> and Dear <Customer Name> and R&D')
d.add_paragraph('Apples', style='List Bullet')
d.add_paragraph('Green', style='List Bullet 2')
d.add_paragraph('Pears', style='List Bullet')
d.add_paragraph('First', style='List Number')
d.add_paragraph('Second', style='List Number')
d.add_paragraph('Between the steps.')
d.add_paragraph('Third', style='List Number')
p = d.add_paragraph('1 Main Street')
p.add_run().add_break()
p.add_run('Springfield')
p = d.add_paragraph('See ')
link = OxmlElement('w:hyperlink')
link.set(qn('r:id'), d.part.relate_to('https://example.com/a?b=1', RELATIONSHIP_TYPE.HYPERLINK, is_external=True))
run = OxmlElement('w:r')
text = OxmlElement('w:t')
text.text = 'the site'
run.append(text)
link.append(run)
p._p.append(link)
p = d.add_paragraph('Run ')
p.add_run('make test').font.name = 'Courier New'
p.add_run(' now.')
d.add_paragraph('To be or not to be.', style='Quote')
d.add_paragraph().add_run('int main() { return *p; }').font.name = 'Courier New'
table = d.add_table(rows=3, cols=3)
for i, row in enumerate(table.rows):
    for j, cell in enumerate(row.cells):
        cell.text = f'{i}{j}'
table.cell(1, 0).merge(table.cell(1, 1)).text = 'wide'
table.cell(1, 2).merge(table.cell(2, 2)).text = 'tall'
d.save(sys.argv[1])
)py";

TEST(DocxMarkdown, APythonDocxDocumentRendersAsWordShowsIt) {
  const tarvo::testing::TempDir dir;
  const fs::path docx = dir / "shown.docx";
  // Needs a python3 at this path with python-docx installed, and gives it two minutes. The script
  // travels whole as the -c argument, so nothing but the document is written to disk.
  const auto python = platform::run_child_process(
      {"/usr/bin/python3", {"-c", std::string(kPythonDocx), docx.string()}, platform::child_environment({}),
       std::chrono::seconds(120)});
  // The first half fails if the process could not be run, the second if the script itself failed,
  // and the message then shows the script's stderr.
  ASSERT_TRUE(python && python->succeeded()) << (python ? python->stderr_bytes : python.error());

  const auto markdown = docx_markdown(docx);
  ASSERT_TRUE(markdown) << markdown.error();
  const std::string html = rendered(*markdown);
  // Fragments are searched for separately, so their order in the page is not checked. Markdown
  // tables have no merged cells: the covered places stay as empty cells, which keeps three columns
  // in each row. "Third" opens a new list with start="3" because the paragraph before it closed
  // the first one.
  for (const std::string_view shown : {
           "<h1>Report</h1>\n",
           "<p># not a heading</p>\n",
           "<p>2024. A good year</p>\n",
           "<p>*x* and &lt;b&gt; and Dear &lt;Customer Name&gt; and R&amp;D</p>\n",
           "<ul>\n<li>Apples\n<ul>\n<li>Green</li>\n</ul>\n</li>\n<li>Pears</li>\n</ul>\n",
           "<ol>\n<li>First</li>\n<li>Second</li>\n</ol>\n<p>Between the steps.</p>\n<ol start=\"3\">\n<li>Third</li>\n</ol>\n",
           "<p>1 Main Street<br />\nSpringfield</p>\n",
           "<p>See <a href=\"https://example.com/a?b=1\">the site</a></p>\n",
           "<p>Run <code>make test</code> now.</p>\n",
           "<blockquote>\n<p>To be or not to be.</p>\n</blockquote>\n",
           "<pre><code>int main() { return *p; }\n</code></pre>\n",
           "<th>00</th>\n<th>01</th>\n<th>02</th>\n",
           "<td>wide</td>\n<td></td>\n<td>tall</td>\n",
           "<td>20</td>\n<td>21</td>\n<td></td>\n",
       }) {
    EXPECT_NE(html.find(shown), std::string::npos) << shown << "\n" << *markdown << "\n" << html;
  }
  // cmark leaves this phrase where it drops a tag, so it would turn up if "<b>" or "<Customer
  // Name>" had gone out unescaped.
  EXPECT_EQ(html.find("raw HTML omitted"), std::string::npos) << html;

  const auto text = docx_plain_text(docx);
  ASSERT_TRUE(text) << text.error();
  // Plain text shows a link's address in brackets after its words and drops the marks for code.
  // Cells are split by tabs and covered cells stay empty, so the merged row reads "wide", nothing,
  // "tall".
  for (const std::string_view shown : {
           "Report\n# not a heading\n2024. A good year\n*x* and <b> and Dear <Customer Name> and R&D\n",
           "\u2022 Apples\n    \u2022 Green\n\u2022 Pears\n1. First\n2. Second\nBetween the steps.\n3. Third\n",
           "1 Main Street\nSpringfield\n",
           "See the site (https://example.com/a?b=1)\n",
           "Run make test now.\n",
           "00\t01\t02\nwide\t\ttall\n20\t21\t\n",
       }) {
    EXPECT_NE(text->find(shown), std::string::npos) << shown << "\n" << *text;
  }
}

// Word's parts beside the body, and what the page shows of the body
// itself: headers once at the top and footers once at the end, footnotes,
// endnotes and comments as Markdown footnotes, text boxes after the body,
// numbering styles followed to their list, hidden text left out, code only
// from fixed-width faces, bold beside punctuation, and a document whose
// prefix for Word's namespace is not "w:".
TEST(DocxMarkdown, WordsOtherPartsAndFormattingAreShownAsWordShowsThem) {
  const tarvo::testing::TempDir dir;
  // Like paragraph(), it inserts both arguments as raw XML, but makes one run with its own
  // formatting so that a paragraph can mix several.
  const auto run = [](std::string_view text, std::string_view properties = "") {
    return "<w:r><w:rPr>" + std::string(properties) + "</w:rPr><w:t xml:space=\"preserve\">" + std::string(text) +
           "</w:t></w:r>";
  };
  const auto font = [](std::string_view face) {
    return "<w:rFonts w:ascii=\"" + std::string(face) + "\" w:hAnsi=\"" + std::string(face) + "\"/>";
  };
  // Word stores a text box twice, once for readers that know the newer drawing markup and once as
  // a fallback. The words must come out once, so just one branch may be read.
  const std::string text_box =
      "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx><w:txbxContent>" +
      paragraph("Boxed words") +
      "</w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox><w:txbxContent>" +
      paragraph("Boxed words") + "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
  // "Unicode" contains "code" and "Monotype" contains "mono", yet those faces are proportional, so
  // matching parts of a font name would wrongly give code; Source Code Pro and DejaVuSansMono are
  // the true ones. vanish with the value 0 switches hiding off, so " shown" stays. The text box
  // comes before "Anchor" in its paragraph but is expected after the body.
  const std::string body =
      "<w:p>" + run("Body text") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + run(" and more") +
      "<w:r><w:endnoteReference w:id=\"1\"/></w:r><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>" +
      "<w:p>" + run("Seen") + run(" hidden", "<w:vanish/>") + run(" shown", "<w:vanish w:val=\"0\"/>") + "</w:p>" +
      "<w:p>" + run("Arial Unicode", font("Arial Unicode MS")) + run(" Lucida", font("Lucida Sans Unicode")) +
      run(" Monotype", font("Monotype Corsiva")) + "</w:p>" +
      "<w:p>" + run("Run ") + run("make", font("Source Code Pro")) + run(" and ") +
      run("ls", font("DejaVuSansMono")) + "</w:p>" +
      "<w:p>" + run("Note:", "<w:b/>") + run("text and (") + run("(bold)", "<w:b/>") + run("x") + "</w:p>" +
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr>" + run("Linked item") +
      "</w:p>" + "<w:p>" + text_box + run("Anchor") + "</w:p>";
  const std::string ns = std::string(kNamespaces) +
                         " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
                         " xmlns:wps=\"wps\" xmlns:v=\"v\"";
  const auto part = [&](std::string_view root, const std::string& inner) {
    return "<w:" + std::string(root) + " " + ns + ">" + inner + "</w:" + std::string(root) + ">";
  };
  // The paragraph names list 7, whose definition 11 has no levels, just a link to the style
  // Outline. Definition 10 declares itself the holder of that style, so its "%1." supplies the
  // label 1.
  const std::string numbering =
      "<w:numbering " + std::string(kNamespaces) +
      "><w:abstractNum w:abstractNumId=\"10\"><w:styleLink w:val=\"Outline\"/>" + level(0, "decimal", "%1.", 720) +
      "</w:abstractNum><w:abstractNum w:abstractNumId=\"11\"><w:numStyleLink w:val=\"Outline\"/></w:abstractNum>"
      "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"10\"/></w:num>"
      "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"11\"/></w:num></w:numbering>";
  // Both headers have the same text, which is expected once. The separator footnote, id -1, holds
  // a rule and no words, so it must not appear among the notes.
  const auto write = [&](const fs::path& path, const std::string& document_xml) {
    std::ofstream(path, std::ios::binary) << extract::testing::build_zip(
        {{"word/document.xml", document_xml},
         {"word/numbering.xml", numbering},
         {"word/header1.xml", part("hdr", paragraph("Page head"))},
         {"word/header2.xml", part("hdr", paragraph("Page head"))},
         {"word/footer1.xml", part("ftr", paragraph("Page foot"))},
         {"word/footnotes.xml",
          part("footnotes", "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
                            "</w:footnote><w:footnote w:id=\"2\">" + paragraph("A footnote.") + "</w:footnote>")},
         {"word/endnotes.xml", part("endnotes", "<w:endnote w:id=\"1\">" + paragraph("An endnote.") + "</w:endnote>")},
         {"word/comments.xml",
          part("comments", "<w:comment w:id=\"0\" w:author=\"Ann\">" + paragraph("A comment.") + "</w:comment>")}});
  };
  const fs::path docx = dir / "parts.docx";
  write(docx, part("document", "<w:body>" + body + "</w:body>"));
  // Footnotes keep their id, endnotes get an e and comments a c, so equal ids in different parts
  // cannot clash. Closing asterisks between punctuation and a letter do not end bold in
  // CommonMark: "**Note:**text" would show its asterisks. The punctuation at the edge therefore
  // moves outside, giving "**Note**:text" and "(**bold**)x".
  const std::string expected_markdown =
      "Page head\n\n"
      "Body text[^2] and more[^e1][^c0]\n\n"
      "Seen shown\n\n"
      "Arial Unicode Lucida Monotype\n\n"
      "Run `make` and `ls`\n\n"
      "**Note**:text and ((**bold**)x\n\n"
      "1. Linked item\n\n"
      "Anchor\n\n"
      "Boxed words\n\n"
      "Page foot\n\n"
      "[^2]: A footnote.\n\n"
      "[^e1]: An endnote.\n\n"
      "[^c0]: A comment.\n";
  auto markdown = docx_markdown(docx);
  ASSERT_TRUE(markdown) << markdown.error();
  EXPECT_EQ(*markdown, expected_markdown);
  const std::string html = rendered(*markdown);
  EXPECT_NE(html.find("<strong>Note</strong>:text"), std::string::npos) << html;
  EXPECT_NE(html.find("(<strong>bold</strong>)x"), std::string::npos) << html;
  auto text = docx_plain_text(docx);
  ASSERT_TRUE(text) << text.error();
  // Blank lines set the header, body, footer and each note apart, while paragraphs within the body
  // are one line break apart.
  EXPECT_EQ(*text,
            "Page head\n\nBody text[2] and more[e1][c0]\nSeen shown\nArial Unicode Lucida Monotype\nRun make and ls\n"
            "Note:text and ((bold)x\n1. Linked item\nAnchor\nBoxed words\n\nPage foot\n\n[2] A footnote.\n\n"
            "[e1] An endnote.\n\n[c0] A comment.\n");

  // the same document written with another prefix for Word's namespace
  std::string other = part("document", "<w:body>" + body + "</w:body>");
  // Renames the prefix on elements and attributes. The declaration reads "w=" and not "w:", so
  // this pass misses it and the next one handles it; with just one of the two, the prefix in use
  // would be undeclared.
  for (std::size_t at = 0; (at = other.find("w:", at)) != std::string::npos;) other.replace(at, 2, "ns0:"), at += 4;
  for (std::size_t at = 0; (at = other.find("xmlns:w=", at)) != std::string::npos;) other.replace(at, 8, "xmlns:ns0="), at += 10;
  const fs::path prefixed = dir / "prefixed.docx";
  // Only the main document changes its prefix. The other parts keep "w:", so names have to be
  // matched by namespace in each part separately.
  write(prefixed, other);
  auto again = docx_markdown(prefixed);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, expected_markdown);
}

}  // namespace
}  // namespace tarvo::documents
