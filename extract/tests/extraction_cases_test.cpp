// The exact cases where a reader once ran words together, split them, or
// left a document's text out: breaks and tabs in Word runs, an ODT comment
// inside its paragraph, a workbook date, raised and lowered letters and
// word gaps in a PDF, e-book chapters outside the usual folder, and the
// parts of a DOCX beside its body.

#include "extract/packages/package_text.hpp"
#include "extract/packages/spreadsheet_structure.hpp"
#include "extract/packages/word_structure.hpp"
#include "extract/pdf/pdf_text.hpp"
#include "extract/tests/pdf_builder.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::extract {
namespace {

namespace fs = std::filesystem;
using testing::ZipPart;
using testing::write_package;

// The units as "label: body" lines, or the error.
template <typename Document>
std::string units_of(const Document& document) {
  // An error becomes part of the compared string, so a reader that fails shows its message in the
  // mismatch. A body with a break inside spans two lines, and the second has no label.
  if (!document) return "error: " + document.error().message();
  std::string text;
  for (const StructuredUnit& unit : document->units) text += unit.label + ": " + unit.body + "\n";
  return text;
}

// The body goes in as raw XML, so a case can use any run content. Side parts are stored after the
// document part in the order given, which lets a case put them out of reading order.
std::string docx(const tarvo::testing::TempDir& dir, const std::string& body,
                 const std::vector<ZipPart>& side_parts = {}) {
  // The main part declares the real namespace, while the cases' side parts bind the prefix to "x"
  // or not at all. Their text is expected all the same, so the reader must not depend on that
  // declaration.
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  std::vector<ZipPart> parts = {
      {"word/document.xml", "<w:document " + w + "><w:body>" + body + "</w:body></w:document>"}};
  for (const ZipPart& part : side_parts) parts.push_back(part);
  return units_of(extract_docx_units(write_package(dir, "case.docx", parts)));
}

// The dc prefix is declared for the creator and date inside a comment. Without it the content
// would not be namespace-correct XML.
std::string odt(const tarvo::testing::TempDir& dir, const std::string& text) {
  const std::string content =
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<office:body><office:text>" +
      text + "</office:text></office:body></office:document-content>";
  return units_of(extract_odt_units(write_package(dir, "case.odt", {{"content.xml", content}})));
}

std::string xlsx(const tarvo::testing::TempDir& dir, const std::string& cell) {
  // A cell with s="1" takes the second format, number 14, which is a date; one without s takes the
  // first. No workbook part asks for the 1904 system, so 45000 counts from 1900 and reads as
  // 2023-03-15.
  return units_of(extract_xlsx_units(write_package(
      dir, "case.xlsx",
      {{"xl/styles.xml", "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" + cell + "</row></sheetData></worksheet>"}})));
}

// A font whose every glyph is 600 thousandths wide: at 10 points each
// letter moves the text 6 units.
constexpr std::string_view kMeasuredFont =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding "
    "/FirstChar 32 /LastChar 126 /Widths [{}] >> >> >>";

// Td moves from the start of the current line, not from the end of the last glyph. In the lowered
// E case, T starts at 100 and ends at 106, and "6 -2.2 Td" puts E at 106 too, so the gap is zero
// and the word stays whole.
std::string pdf(const tarvo::testing::TempDir& dir, const std::string& content) {
  std::string widths;
  // The array needs one width for each code from FirstChar to LastChar, 95 in all, so these bounds
  // must change together with the font's.
  for (int code = 32; code <= 126; ++code) widths += "600 ";
  const fs::path path = dir / "case.pdf";
  testing::write_pdf(path, {{.content = content, .resources = fmt::format(kMeasuredFont, widths)}});
  // The page's text ends with the page's own line break.
  auto text = extract_pdf_text(path);
  // As with the units, a failure is returned as text. Expected strings for a page therefore end in
  // a line break, and an error does not.
  return text ? *text : "error: " + text.error().message();
}

// A standard font named without its widths, in its own encoding.
std::string standard_font_pdf(const tarvo::testing::TempDir& dir, std::string_view base_font,
                              const std::string& content) {
  // With no Widths array, the reader has to know the named font's own widths to tell where a word
  // ends. The cases pass a base font name and choose moves that depend on it.
  const fs::path path = dir / "standard.pdf";
  testing::write_pdf(path, {{.content = content,
                             .resources = fmt::format("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /{} "
                                                      ">> >> >>",
                                                      base_font)}});
  auto text = extract_pdf_text(path);
  return text ? *text : "error: " + text.error().message();
}

std::string odt_with_styles(const tarvo::testing::TempDir& dir, const std::string& text, const std::string& styles) {
  const std::string ns =
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";
  const std::string content =
      "<office:document-content " + ns + "><office:body><office:text>" + text + "</office:text></office:body>"
      "</office:document-content>";
  // The styles go into a separate part, so a case can damage them and leave the content well
  // formed. An unclosed master-styles element breaks this part alone, and the body is still
  // expected.
  const std::string style_part = "<office:document-styles " + ns + ">" + styles + "</office:document-styles>";
  return units_of(extract_odt_units(
      write_package(dir, "case.odt", {{"content.xml", content}, {"styles.xml", style_part}})));
}

std::string epub_package_text(const tarvo::testing::TempDir& dir) {
  const auto chapter = [](std::string_view words) {
    return fmt::format("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>{}</p></body></html>", words);
  };
  // The second chapter is stored before the first, so reading in archive order would give the
  // wrong result. The spine names item a, then b, and the manifest maps them to first.xhtml and
  // second.xhtml. Both lie at the root, beside the package file.
  const fs::path path = write_package(
      dir, "case.epub",
      {{"mimetype", "application/epub+zip", false},
       {"META-INF/container.xml", "<container><rootfiles><rootfile full-path=\"book.opf\"/></rootfiles></container>"},
       {"second.xhtml", chapter("later chapter")},
       {"first.xhtml", chapter("opening chapter")},
       {"book.opf", "<package><manifest><item id=\"a\" href=\"first.xhtml\"/><item id=\"b\" href=\"second.xhtml\"/>"
                    "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"b\"/></spine></package>"}});
  // This reader gives one plain text instead of labelled units, with a line break after each
  // chapter. The container and package parts hold no text of their own, so nothing else is
  // expected.
  auto text = extract_package_text(path);
  return text ? *text : "error: " + text.error().message();
}

// Each case carries its own function because the builders take different arguments. All of them
// return a string, errors included, so one comparison serves every format.
TEST(ExtractionCases, WordsStayApartAndTogetherAsTheDocumentHasThem) {
  const struct Case {
    const char* label;
    std::function<std::string(const tarvo::testing::TempDir&)> read;
    std::string expected;
  } cases[] = {
      {"a break in a Word run gives two lines",
       [](const auto& dir) { return docx(dir, "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r></w:p>"); },
       "paragraph 1: a\nb\n"},
      {"a carriage return and a tab in a Word run",
       [](const auto& dir) {
         // Both w:br and w:cr end a line, and w:tab becomes a tab character, so the letters never
         // run together.
         return docx(dir, "<w:p><w:r><w:t>a</w:t><w:cr/><w:t>b</w:t><w:tab/><w:t>c</w:t></w:r></w:p>");
       },
       "paragraph 1: a\nb\tc\n"},
      {"a DOCX's headers, footers and comments follow its body",
       [](const auto& dir) {
         const std::string w = " xmlns:w=\"x\"";
         // The parts are stored as footer, second header, first header, comments, but are expected
         // as headers by file number, then footer, then comment. The label's number counts units
         // across the document: header1.xml follows one paragraph, so it is "header 2". The
         // comment's author and date must not appear.
         return docx(dir, "<w:p><w:r><w:t>Body</w:t></w:r></w:p>",
                     {{"word/footer1.xml", "<w:ftr" + w + "><w:p><w:r><w:t>Page foot</w:t></w:r></w:p></w:ftr>"},
                      {"word/header2.xml", "<w:hdr" + w + "><w:p><w:r><w:t>Second head</w:t></w:r></w:p></w:hdr>"},
                      {"word/header1.xml", "<w:hdr" + w + "><w:p><w:r><w:t>First head</w:t></w:r></w:p></w:hdr>"},
                      {"word/comments.xml", "<w:comments" + w + "><w:comment w:author=\"Ann\" w:date=\"2023-03-15\">"
                                            "<w:p><w:r><w:t>Check this</w:t></w:r></w:p></w:comment></w:comments>"}});
       },
       "paragraph 1: Body\nheader 2: First head\nheader 3: Second head\nfooter 4: Page foot\ncomment 5: Check this\n"},
      {"a DOCX whose only text is in its header",
       [](const auto& dir) {
         // A run that holds just a drawing has no text and makes no unit, so the header gets
         // number 1. A reader that gave up on an empty body would lose it.
         return docx(dir, "<w:p><w:r><w:drawing/></w:r></w:p>",
                     {{"word/header1.xml", "<w:hdr><w:p><w:r><w:t>Harbour survey</w:t></w:r></w:p></w:hdr>"}});
       },
       "header 1: Harbour survey\n"},
      {"a DOCX whose only text is in its notes",
       [](const auto& dir) {
         // The separator footnote has no text and takes no number, so the real note is 1. Endnotes
         // follow footnotes and continue the count.
         return docx(dir, "<w:p/>",
                     {{"word/footnotes.xml", "<w:footnotes><w:footnote w:type=\"separator\"><w:p><w:r><w:separator/>"
                                             "</w:r></w:p></w:footnote><w:footnote w:id=\"1\"><w:p><w:r><w:t>See the "
                                             "chart</w:t></w:r></w:p></w:footnote></w:footnotes>"},
                      {"word/endnotes.xml", "<w:endnotes><w:endnote w:id=\"1\"><w:p><w:r><w:t>Sources</w:t></w:r>"
                                            "</w:p></w:endnote></w:endnotes>"}});
       },
       "footnote 1: See the chart\nendnote 2: Sources\n"},
      {"a damaged header leaves the body and the other side parts",
       [](const auto& dir) {
         // The header part stops with its elements still open. It is dropped without failing the
         // document and takes no number, so the footer is 2, not 3.
         return docx(dir, "<w:p><w:r><w:t>Body</w:t></w:r></w:p>",
                     {{"word/header1.xml", "<w:hdr><w:p>"},
                      {"word/footer1.xml", "<w:ftr><w:p><w:r><w:t>Page foot</w:t></w:r></w:p></w:ftr>"}});
       },
       "paragraph 1: Body\nfooter 2: Page foot\n"},
      {"a comment nested in an ODT paragraph appears once, without its author and date",
       [](const auto& dir) {
         // The comment sits in the middle of the paragraph. The words on either side must join as
         // "Anchor tail", and the comment's own paragraph comes after as a separate unit. Reading
         // nested text in place would give it twice or split the sentence.
         return odt(dir,
                    "<text:p>Anchor<office:annotation><dc:creator>Ann</dc:creator><dc:date>2023-03-15T10:00:00"
                    "</dc:date><text:p>Check this</text:p></office:annotation> tail</text:p>");
       },
       "paragraph 1: Anchor tail\nparagraph 2: Check this\n"},
      {"an ODT line break, tab and space element",
       [](const auto& dir) { return odt(dir, "<text:p>a<text:line-break/>b<text:tab/>c<text:s/>d</text:p>"); },
       "paragraph 1: a\nb\tc d\n"},
      {"a date cell of 45000 in the 1900 system",
       [](const auto& dir) { return xlsx(dir, "<c r=\"A1\" s=\"1\"><v>45000</v></c>"); },
       "sheet 1: A1: 2023-03-15\n"},
      {"a boolean cell", [](const auto& dir) { return xlsx(dir, "<c r=\"B1\" t=\"b\"><v>1</v></c>"); },
       "sheet 1: B1: TRUE\n"},
      {"a lowered E between T and X stays in its word",
       [](const auto& dir) { return pdf(dir, "BT /F1 10 Tf 100 700 Td (T) Tj 6 -2.2 Td (E) Tj 6 2.2 Td (X) Tj ET"); },
       "TEX\n"},
      {"a raised letter set by its own text matrix",
       [](const auto& dir) {
         // L ends at 106 and the A starts at 105, three units up. At scale 0.7 it is 4.2 wide and
         // ends at 109.2, exactly where TEX begins. The scale must count in the width: at full
         // size the A would end at 111.
         return pdf(dir, "BT /F1 10 Tf 1 0 0 1 100 700 Tm (L) Tj 0.7 0 0 0.7 105 703 Tm (A) Tj "
                         "1 0 0 1 109.2 700 Tm (TEX) Tj ET");
       },
       "LATEX\n"},
      {"a wide horizontal move is a word gap",
       [](const auto& dir) { return pdf(dir, "BT /F1 10 Tf 100 700 Td (word) Tj 40 0 Td (next) Tj ET"); },
       "word next\n"},
      {"words placed by text matrices with a gap between them",
       [](const auto& dir) {
         // The first word ends at 118, so the gap is 3 units, which makes a space. The next case
         // leaves 0.5 and joins, and the kerning case leaves 2.5 and splits, so at 10 points the
         // threshold must lie between 0.5 and 2.5.
         return pdf(dir, "BT /F1 10 Tf 1 0 0 1 100 700 Tm (one) Tj 1 0 0 1 121 700 Tm (two) Tj ET");
       },
       "one two\n"},
      {"a move narrower than the gap threshold joins the letters",
       [](const auto& dir) { return pdf(dir, "BT /F1 10 Tf 100 700 Td (on) Tj 12.5 0 Td (e) Tj ET"); }, "one\n"},
      {"a text matrix on the next line breaks it",
       [](const auto& dir) {
         // The drop of 14 units is more than the font size and starts a new line. The raised and
         // lowered letters above shift by 3 and 2.2 and must not.
         return pdf(dir, "BT /F1 10 Tf 1 0 0 1 100 700 Tm (one) Tj 1 0 0 1 100 686 Tm (two) Tj ET");
       },
       "one\ntwo\n"},
      {"a space glyph fills its own gap",
       [](const auto& dir) { return pdf(dir, "BT /F1 10 Tf 100 700 Td (one ) Tj 24 0 Td (two) Tj ET"); },
       "one two\n"},
      {"a string array's kerning moves the position without a space",
       [](const auto& dir) { return pdf(dir, "BT /F1 10 Tf 100 700 Td [(on) 50 (e)] TJ 20 0 Td (x) Tj ET"); },
       "one x\n"},
      {"a move back to a line number in the margin is a word gap",
       [](const auto& dir) {
         // Introductions ends at 178 and the number is set at 40, a step back of 138 units. That
         // makes a gap, and the number keeps its place in drawing order, after the word. A smaller
         // step, as from 112 back to 106 in a later case, adds nothing.
         return pdf(dir, "BT /F1 10 Tf 1 0 0 1 100 700 Tm (Introductions) Tj 1 0 0 1 40 700 Tm (29) Tj "
                         "1 0 0 1 100 686 Tm (Method) Tj 1 0 0 1 40 686 Tm (30) Tj ET");
       },
       "Introductions 29\nMethod 30\n"},
      {"one glyph per text object, as XeTeX sets them, keeps words whole",
       [](const auto& dir) {
         // The end of a text object says nothing about words; the positions decide. The letters
         // start 6 apart and touch, while e ends at 124 and g starts at 128, which gives the
         // space. The drop to 686 gives the line break.
         return pdf(dir, "BT /F1 10 Tf 1 0 0 1 100 700 Tm (t) Tj ET BT 1 0 0 1 106 700 Tm (y) Tj ET "
                         "BT 1 0 0 1 112 700 Tm (p) Tj ET BT 1 0 0 1 118 700 Tm (e) Tj ET "
                         "BT 1 0 0 1 128 700 Tm (g) Tj ET BT 1 0 0 1 134 700 Tm (o) Tj ET "
                         "BT 1 0 0 1 100 686 Tm (n) Tj ET BT 1 0 0 1 106 686 Tm (o) Tj ET");
       },
       "type go\nno\n"},
      {"a step back of less than the font size stays in the word",
       [](const auto& dir) { return pdf(dir, "BT /F1 10 Tf 100 700 Td (ab) Tj 6 0 Td (c) Tj ET"); }, "abc\n"},
      {"each glyph struck twice, as a typewriter makes bold, reads once",
       [](const auto& dir) {
         // A number in the array moves back by thousandths of the font size: 600 at 10 points is 6
         // units, one glyph, so the second T lands on the first. The word ends at 118 and g starts
         // at 124, a gap of 6. "0 0 Td" then strikes g again in place.
         return pdf(dir, "BT /F1 10 Tf 100 700 Td [(T) 600 (T) (h) 600 (h) (e) 600 (e)] TJ 24 0 Td (g) Tj "
                         "0 0 Td (g) Tj ET");
       },
       "The g\n"},
      {"a word drawn again a hair to the right reads once",
       [](const auto& dir) {
         // The second copy lies 0.4 units to the right, so a match on exact positions would miss
         // it. The OTTO case guards the other side: its two T's start at 106 and 112, a full glyph
         // apart, and both must stay.
         return pdf(dir, "BT /F1 10 Tf 1 0 0 1 100 700 Tm (The) Tj 1 0 0 1 100.4 700 Tm (The) Tj "
                         "1 0 0 1 124 700 Tm (guide) Tj ET");
       },
       "The guide\n"},
      {"letters doubled in a word stay doubled",
       [](const auto& dir) { return pdf(dir, "BT /F1 10 Tf 100 700 Td (O) Tj (T) Tj (T) Tj (O) Tj ET"); }, "OTTO\n"},
      {"a glyph mirrored by cm, as XeTeX sets its logo, stays in its word",
       [](const auto& dir) {
         // X covers 72 to 78. The mirrored E starts at 23 - 11.5, which is 83.5 on the page, and
         // runs left to 77.5. TEX starts at 82.5. Taking 83.5 as the E's left edge would leave 5.5
         // after X and split the word, so the reader has to use the side the glyph really covers.
         return pdf(dir, "q 1 0 0 1 72 720 cm BT /F1 10 Tf 0 0 Td (X) Tj ET q -1 0 0 1 23 0 cm BT /F1 10 Tf "
                         "11.5 -2.2 Td (E) Tj ET Q BT /F1 10 Tf 10.5 0 Td (TEX) Tj ET Q");
       },
       "XETEX\n"},
      {"text objects placed by cm are read where cm puts them",
       [](const auto& dir) {
         // These text objects set no position of their own, so without cm all three words would
         // start at one point. With it, the first ends at 118 and the second starts at 124, and
         // the third lies 14 units lower. Q must undo each shift before the next cm.
         return pdf(dir, "q 1 0 0 1 100 700 cm BT /F1 10 Tf (one) Tj ET Q q 1 0 0 1 124 700 cm BT /F1 10 Tf (two) Tj "
                         "ET Q q 1 0 0 1 100 686 cm BT /F1 10 Tf (three) Tj ET Q");
       },
       "one two\nthree\n"},
      {"a standard font without widths spaces a horizontal move",
       [](const auto& dir) {
         // Quokka is about 34.5 units wide in Helvetica, so the move to 40 leaves about 5.5,
         // enough for a space.
         return standard_font_pdf(dir, "Helvetica", "BT /F1 10 Tf 100 700 Td (Quokka) Tj 40 0 Td (zebra) Tj ET");
       },
       "Quokka zebra\n"},
      {"a standard font's kerned word stays whole",
       [](const auto& dir) { return standard_font_pdf(dir, "Helvetica", "BT /F1 10 Tf 100 700 Td [(Quo) 15 (kka)] TJ ET"); },
       "Quokka\n"},
      {"a move to where a Times glyph ends joins the letters",
       [](const auto& dir) {
         // In Times the three letters Quo take 17.22 units, so the move of 17.3 leaves almost
         // nothing and the word joins. The next move starts from the same line, at 117.3, and
         // leaves more than 37 units after kka.
         return standard_font_pdf(dir, "Times-Roman",
                                  "BT /F1 10 Tf 100 700 Td (Quo) Tj 17.3 0 Td (kka) Tj 52 0 Td (zebra) Tj ET");
       },
       "Quokka zebra\n"},
      {"Courier without widths",
       [](const auto& dir) {
         // Courier's glyphs are all 600 wide, so the word ends at 136 and the next starts at 140,
         // a gap of 4.
         return standard_font_pdf(dir, "Courier-Bold", "BT /F1 10 Tf 100 700 Td (Quokka) Tj 40 0 Td (zebra) Tj ET");
       },
       "Quokka zebra\n"},
      {"an ODT's headers and footers follow its body",
       [](const auto& dir) {
         // The header-style in the page layout is formatting and gives no text. The blank
         // paragraph and the header marked as not displayed give no unit. Headers of all master
         // pages come before footers, so the second page's cover head is 3 and the first page's
         // footer is 4. The page number reads as the "1" stored in its element.
         return odt_with_styles(
             dir, "<text:p>Body</text:p>",
             "<office:automatic-styles><style:page-layout style:name=\"pm1\"><style:header-style>"
             "<style:header-footer-properties/></style:header-style></style:page-layout></office:automatic-styles>"
             "<office:master-styles><style:master-page style:name=\"Standard\">"
             "<style:header><text:p>Harbour <text:span>survey</text:span></text:p><text:p> </text:p></style:header>"
             "<style:header-left style:display=\"false\"><text:p>Hidden left</text:p></style:header-left>"
             "<style:footer><text:p>Page <text:page-number>1</text:page-number></text:p></style:footer>"
             "</style:master-page><style:master-page style:name=\"First\">"
             "<style:header-first><text:h text:outline-level=\"1\">Cover head</text:h></style:header-first>"
             "</style:master-page></office:master-styles>");
       },
       "paragraph 1: Body\nheader 2: Harbour survey\nheader 3: Cover head\nfooter 4: Page 1\n"},
      {"an ODT whose only text is in its header",
       [](const auto& dir) {
         // The empty paragraph makes no unit, so the header is numbered 1, as in the DOCX case.
         return odt_with_styles(dir, "<text:p/>",
                                "<office:master-styles><style:master-page><style:header><text:p>Harbour survey"
                                "</text:p></style:header></style:master-page></office:master-styles>");
       },
       "header 1: Harbour survey\n"},
      {"an ODT with a damaged style part keeps its body",
       [](const auto& dir) { return odt_with_styles(dir, "<text:p>Body</text:p>", "<office:master-styles>"); },
       "paragraph 1: Body\n"},
      {"e-book chapters at the archive root come in spine order before the other parts",
       [](const auto& dir) { return epub_package_text(dir); },
       "opening chapter\nlater chapter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The builders reuse fixed names such as case.docx and case.pdf, so a new directory for each
    // case keeps one from reading another's file.
    tarvo::testing::TempDir dir;
    EXPECT_EQ(c.read(dir), c.expected);
  }
}

}  // namespace
}  // namespace tarvo::extract
