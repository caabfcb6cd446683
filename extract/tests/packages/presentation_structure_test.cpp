// Presentations as slide units: PPTX slides in the presentation's order with
// their paragraph text, ODP pages with their notes, and the failures.

#include "extract/packages/presentation_structure.hpp"

#include "extract/tests/zip_builder.hpp"
#include "extract/tests/structured_testing.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::extract {

// Internal linkage: other test files may print the same type their own way.
namespace {

namespace fs = std::filesystem;
using testing::ZipPart;
using testing::write_package;

// Ids follow position: the first target becomes rId1, the second rId2. Tests use these numbers in
// the slide list, so reordering the targets changes which part a number means.
std::string relationships(const std::vector<std::string>& targets) {
  std::string body;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    body += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"slide\" Target=\"" + targets[i] + "\"/>";
  }
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}

// Lists the relationships rId1, rId2 ... in the order given.
std::string presentation(const std::vector<int>& relationship_numbers) {
  std::string list;
  for (const int number : relationship_numbers) {
    // The slide's own id starts at 256 for number 1, the smallest the format allows. It differs
    // from the relationship number, so only r:id can lead to the slide part.
    list += "<p:sldId id=\"" + std::to_string(255 + number) + "\" r:id=\"rId" + std::to_string(number) + "\"/>";
  }
  return "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\" xmlns:a=\"a\"><p:sldIdLst>" + list +
         "</p:sldIdLst></p:presentation>";
}

std::string slide(const std::string& shapes) {
  return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>";
}

// This shape carries no placeholder element, so nothing marks its text as a title or as notes.
std::string text_box(const std::string& paragraphs) {
  return "<p:sp><p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>";
}

std::string paragraph(const std::string& runs) { return "<a:p>" + runs + "</a:p>"; }
// The text goes into the XML unescaped, so a caller must pass it already escaped. The empty run
// properties before it must add nothing to the slide's text.
std::string run(const std::string& text) { return "<a:r><a:rPr lang=\"en\"/><a:t>" + text + "</a:t></a:r>"; }

// The label is derived from the number in lower case, "slide 3". The title a textless slide falls
// back to is "Slide 3", and the tests pass that one in themselves.
StructuredUnit unit(std::uint32_t number, std::string title, std::string body) {
  return {.number = number, .label = "slide " + std::to_string(number), .title = std::move(title),
          .body = std::move(body)};
}

// Besides gathering titles this checks that each section covers exactly one slide. The checks do
// not stop the caller, so the list of titles is still compared after one fails.
std::vector<std::string> section_titles(const StructuredDocument& document) {
  std::vector<std::string> titles;
  for (const StructuredSection& section : document.sections) {
    EXPECT_EQ(section.source, "slide");
    EXPECT_EQ(section.start_unit, section.end_unit);
    titles.push_back(section.title);
  }
  return titles;
}

TEST(PresentationStructure, PptxSlidesFollowThePresentationAndReadTheirParagraphRuns) {
  // The outcome, traced: the list 3, 4, 2, 1 reads slide3.xml as unit 1, skips the missing
  // slide4.xml without using up a number, then gives slide2.xml and slide1.xml the numbers 2 and
  // 3.
  tarvo::testing::TempDir dir;
  // Slide parts are numbered against the presentation's order, the title
  // placeholder comes after a text box, and one listed slide is missing.
  // Only "t" runs carry text, not the white space written between them; a
  // break parts the lines it stands between, in a table cell too.
  const std::string first = slide(
      text_box(paragraph(run("Agenda") + run(" today"))) +
      "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"title\"/></p:nvPr></p:nvSpPr><p:txBody>" + paragraph(run("Welcome")) +
      "</p:txBody></p:sp>");
  // Line by line: the blank paragraph drops out, the break splits "Hello" from "World", the field
  // without text gives no line, and " indented " keeps its spaces. Each table cell then starts a
  // line of its own.
  const std::string second = slide(
      text_box(paragraph(run("   ")) + "<a:p>\n  " + run("Hello") + "\n  <a:br/>\n  " + run("World") + "\n</a:p>" +
               paragraph("<a:fld id=\"f\" type=\"slidenum\"/>") + paragraph(run(" indented "))) +
      "<p:graphicFrame><a:tbl><a:tr><a:tc><a:txBody>" + paragraph(run("cell")) +
      "</a:txBody></a:tc><a:tc><a:txBody>" + paragraph(run("1 Main Street") + "<a:br><a:rPr/></a:br>" + run("Springfield")) +
      "</a:txBody></a:tc></a:tr></a:tbl></p:graphicFrame>");
  // A slide with no text at all must stay as a unit, with an empty body and its number as its
  // title.
  const std::string pictures = slide("<p:pic><p:blipFill/></p:pic>");
  // The notes slide in this package is named by no slide's relationships, so its text must not
  // turn up in any unit.
  const fs::path path = write_package(
      dir, "deck.pptx",
      {
          {"ppt/slides/slide1.xml", pictures},
          {"ppt/slides/slide2.xml", second},
          {"ppt/slides/slide3.xml", first},
          {"ppt/presentation.xml", presentation({3, 4, 2, 1})},
          {"ppt/_rels/presentation.xml.rels", relationships({"slides/slide1.xml", "slides/slide2.xml",
                                                              "slides/slide3.xml", "slides/slide4.xml"})},
          {"ppt/notesSlides/notesSlide1.xml", slide(text_box(paragraph(run("speaker notes"))))},
      });

  const auto document = extract_pptx_units(path);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->unit_kind, "slide");
  // The title is the first paragraph with text, not the title placeholder: "Agenda today" wins
  // over "Welcome". A break inside that paragraph becomes a space in the title, "Hello World", and
  // stays a line end in the body.
  EXPECT_EQ(document->units, (std::vector<StructuredUnit>{
                                 unit(1, "Agenda today", "Agenda today\nWelcome"),
                                 unit(2, "Hello World", "Hello\nWorld\n indented \ncell\n1 Main Street\nSpringfield"),
                                 unit(3, "Slide 3", ""),
                             }));
  EXPECT_EQ(section_titles(*document), (std::vector<std::string>{"Agenda today", "Hello World", "Slide 3"}));
}

// The layout relationship stands first, so a reader that took the first entry would follow the
// wrong part; the notes have to be picked by relationship type. The target is passed in as
// written, relative or absolute.
std::string notes_relationship(const std::string& target) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "slideLayout\" Target=\"../slideLayouts/slideLayout1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "notesSlide\" Target=\"" + target + "\"/></Relationships>";
}

// Differs from a plain text box only in the placeholder type, which is what tells the notes body
// from the number and the footer.
std::string placeholder(const std::string& type, const std::string& paragraphs) {
  return "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"" + type + "\"/></p:nvPr></p:nvSpPr><p:txBody>" + paragraphs +
         "</p:txBody></p:sp>";
}

// Each slide's notes slide is the one its relationships name, whatever its
// number; its slide image, number, header, footer and date are not notes.
TEST(PresentationStructure, PptxSlidesKeepTheirSpeakerNotes) {
  tarvo::testing::TempDir dir;
  // The number field and the footer hold real text, "1" and "Footer", so they would show in the
  // unit if the placeholder type were ignored.
  const std::string first_notes = slide(
      "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"sldImg\"/></p:nvPr></p:nvSpPr></p:sp>" +
      placeholder("body", paragraph(run("Remember the ") + run("harbour")) + paragraph(run("and the tide"))) +
      placeholder("sldNum", paragraph("<a:fld id=\"f\" type=\"slidenum\"><a:t>1</a:t></a:fld>")) +
      placeholder("ftr", paragraph(run("Footer"))));
  const std::string second_notes = slide(placeholder("body", paragraph(run("Thank the crew"))));
  // A relative target is resolved from the folder of the slide, ppt/slides, and one with a leading
  // slash from the package root. Slide 1 has notes part 7 and slide 2 has notes part 1, so pairing
  // by number would give slide 1 the text "Thank the crew". Three steps up from ppt/slides is one
  // more than there are folders.
  const fs::path path = write_package(
      dir, "deck.pptx",
      {
          {"ppt/presentation.xml", presentation({1, 2, 3, 4})},
          {"ppt/_rels/presentation.xml.rels",
           relationships({"slides/slide1.xml", "slides/slide2.xml", "slides/slide3.xml", "slides/slide4.xml"})},
          {"ppt/slides/slide1.xml", slide(text_box(paragraph(run("Survey"))))},
          {"ppt/slides/_rels/slide1.xml.rels", notes_relationship("../notesSlides/notesSlide7.xml")},
          {"ppt/notesSlides/notesSlide7.xml", first_notes},
          {"ppt/slides/slide2.xml", slide(text_box(paragraph(run("Results"))))},
          {"ppt/slides/_rels/slide2.xml.rels", notes_relationship("/ppt/notesSlides/notesSlide1.xml")},
          {"ppt/notesSlides/notesSlide1.xml", second_notes},
          // A target that climbs out of the package, and relationships
          // that do not parse, give no notes and keep the slide.
          {"ppt/slides/slide3.xml", slide(text_box(paragraph(run("Climb"))))},
          {"ppt/slides/_rels/slide3.xml.rels", notes_relationship("../../../notesSlides/notesSlide1.xml")},
          {"ppt/slides/slide4.xml", slide(text_box(paragraph(run("Broken"))))},
          {"ppt/slides/_rels/slide4.xml.rels", "<Relationships"},
      });
  const auto document = extract_pptx_units(path);
  ASSERT_TRUE(document) << document.error().message();
  // Notes follow the slide's own text in the body and leave the title alone. Slides 3 and 4 show
  // that trouble with the notes costs only the notes.
  EXPECT_EQ(document->units, (std::vector<StructuredUnit>{
                                 unit(1, "Survey", "Survey\nRemember the harbour\nand the tide"),
                                 unit(2, "Results", "Results\nThank the crew"),
                                 unit(3, "Climb", "Climb"),
                                 unit(4, "Broken", "Broken"),
                             }));
}

TEST(PresentationStructure, PptxWithoutRelationshipsReadsTheNumberedSlides) {
  tarvo::testing::TempDir dir;
  // The listed ids cannot be resolved without the relationships part, so slides are found by their
  // part names. Order is by number, not by text, where "slide10" would come before "slide9", and
  // the units are then counted from 1.
  const fs::path path = write_package(dir, "deck.pptx",
                                      {
                                          {"ppt/presentation.xml", presentation({1, 2})},
                                          {"ppt/slides/slide10.xml", slide(text_box(paragraph(run("ten"))))},
                                          {"ppt/slides/slide9.xml", slide(text_box(paragraph(run("nine"))))},
                                      });
  const auto document = extract_pptx_units(path);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->units, (std::vector<StructuredUnit>{unit(1, "nine", "nine"), unit(2, "ten", "ten")}));
}

TEST(PresentationStructure, OdpPagesIncludeTheirNotesAndKeepTextlessPages) {
  tarvo::testing::TempDir dir;
  // Text comes in document order, so the notes stand between the text box and the table that
  // follows them. The space element gives "a b", the blank paragraph gives no line, the span joins
  // its neighbour text, and the line break and tab become "\n" and "\t".
  const std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:draw=\"d\" xmlns:text=\"t\" xmlns:presentation=\"p\" "
      "xmlns:table=\"tb\">"
      "<office:body><office:presentation>"
      "<draw:page draw:name=\"p1\"><draw:frame><draw:text-box>"
      "<text:p>a<text:s/>b</text:p><text:p> </text:p><text:p><text:span>Second</text:span> line</text:p>"
      "</draw:text-box></draw:frame>"
      "<presentation:notes><draw:frame><draw:text-box><text:p>Say hello</text:p></draw:text-box></draw:frame>"
      "</presentation:notes><draw:frame><table:table><table:table-row><table:table-cell>"
      "<text:p>Harbour<text:line-break/>Quay<text:tab/>7</text:p></table:table-cell></table:table-row></table:table>"
      "</draw:frame></draw:page>"
      "<draw:page draw:name=\"p2\"><draw:frame><draw:image/></draw:frame></draw:page>"
      "</office:presentation></office:body></office:document-content>";
  // OpenDocument packages put their mimetype entry first and uncompressed.
  const fs::path path = write_package(dir, "talk.odp", {{"mimetype", "application/vnd.oasis.opendocument.presentation",
                                                         false},
                                                        {"content.xml", content}});
  const auto document = extract_odp_units(path);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->unit_kind, "slide");
  // The second page holds only an image, yet it keeps its number and gets the title "Slide 2".
  EXPECT_EQ(document->units, (std::vector<StructuredUnit>{unit(1, "a b", "a b\nSecond line\nSay hello\nHarbour\nQuay\t7"),
                                                          unit(2, "Slide 2", "")}));
  EXPECT_EQ(section_titles(*document), (std::vector<std::string>{"a b", "Slide 2"}));
}

TEST(PresentationStructure, FailuresEndTheExtractionWithoutPartialSlides) {
  tarvo::testing::TempDir dir;
  // A readable first slide stands beside a damaged second one, so the case shows that slides
  // already read are not returned when a later one fails.
  const std::string good = slide(text_box(paragraph(run("fine"))));
  const std::string rels = relationships({"slides/slide1.xml", "slides/slide2.xml"});
  // In the UTF-8 case the byte C3 must be followed by a continuation byte, and a "<" comes
  // instead. A presentation that lists no slides is a failure, unlike one whose slides merely have
  // no text.
  const struct Case {
    const char* name;
    const char* file;
    std::optional<std::vector<ZipPart>> parts;  // nothing: not a ZIP archive
    // Only the start is compared, because the rest of a parse or zip message gives detail that the
    // test does not fix.
    const char* error_start;
  } cases[] = {
      {"pptx slide malformed", "a.pptx",
       std::vector<ZipPart>{{"ppt/presentation.xml", presentation({1, 2})},
                            {"ppt/_rels/presentation.xml.rels", rels},
                            {"ppt/slides/slide1.xml", good},
                            {"ppt/slides/slide2.xml", "<p:sld><a:p>"}},
       "document parse error: "},
      {"pptx slide not UTF-8", "b.pptx",
       std::vector<ZipPart>{{"ppt/presentation.xml", presentation({1, 2})},
                            {"ppt/_rels/presentation.xml.rels", rels},
                            {"ppt/slides/slide1.xml", good},
                            {"ppt/slides/slide2.xml", "<p:sld>\xc3</p:sld>"}},
       "stream did not contain valid UTF-8"},
      {"pptx presentation malformed", "c.pptx",
       std::vector<ZipPart>{{"ppt/presentation.xml", "<p:presentation"},
                            {"ppt/_rels/presentation.xml.rels", rels},
                            {"ppt/slides/slide1.xml", good}},
       "document parse error: "},
      {"pptx without slides", "d.pptx", std::vector<ZipPart>{{"ppt/presentation.xml", presentation({})}},
       "document parse error: document has no readable content"},
      {"pptx not an archive", "e.pptx", std::nullopt, "zip error: "},
      {"odp without content", "f.odp", std::vector<ZipPart>{{"styles.xml", "<office:document-styles/>"}},
       "document parse error: ODP has no content.xml"},
      {"odp without pages", "g.odp",
       std::vector<ZipPart>{{"content.xml", "<office:document-content><office:body><office:presentation/>"
                                            "</office:body></office:document-content>"}},
       "document parse error: document has no readable content"},
      {"odp content malformed", "h.odp", std::vector<ZipPart>{{"content.xml", "<office:document-content>"}},
       "document parse error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.file;
    if (c.parts) {
      write_package(dir, c.file, *c.parts);
    } else {
      std::ofstream(path, std::ios::binary) << "not a zip archive";
    }
    // The file extension in the table chooses the reader, so a new row needs the right one.
    const auto document = path.extension() == ".odp" ? extract_odp_units(path) : extract_pptx_units(path);
    ASSERT_FALSE(document);
    EXPECT_TRUE(document.error().message().starts_with(c.error_start)) << document.error().message();
  }

  // A file that does not exist is an input error of its own kind, apart from the zip error that a
  // file with other content gives.
  const auto missing = extract_pptx_units(dir / "missing.pptx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExtractionError::Kind::Io);
}

}  // namespace
}  // namespace tarvo::extract
