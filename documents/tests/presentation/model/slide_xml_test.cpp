/*
 * Turns single elements, given as JSON members, into slide XML and looks for the fragments that
 * matter. xml_of does the reading and writing and returns either the XML or the error as text, so
 * the tables hold both kinds of result. The last test checks the slide that wraps such elements.
 */
#include "documents/presentation/model/slide_xml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// Text boxes, tables and shapes register nothing with the package.
class NoParts final : public SlidePartRegistry {
 public:
  // An error instead of a made-up part: an element that asked for one would come out of xml_of as
  // this text and match no expected fragment.
  tl::expected<PictureMedia, std::string> register_image(const std::string&, std::size_t) override {
    return tl::unexpected(std::string("no pictures here"));
  }
  tl::expected<std::string, std::string> register_chart(const ChartSpec&, std::size_t, std::string_view,
                                                        std::string_view) override {
    return tl::unexpected(std::string("no charts here"));
  }
};

// Puts the members behind a fixed frame of 300 x 90 at (10, 20), which the expected offsets and
// row heights come from. The members are JSON, so a \n in a raw string becomes a line feed only
// when parsed.
std::string xml_of(std::string_view members, std::size_t id = 2) {
  const std::string text = R"({"x": 10, "y": 20, "width": 300, "height": 90, )" + std::string(members) + "}";
  const auto element = deserialize_element(json::parse(text));
  if (!element) return "reading: " + element.error();
  NoParts parts;
  const auto xml = element_xml(*element, id, "Deck Sans", "111315", parts);
  return xml ? *xml : xml.error();
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SlideXml, TextBoxes) {
  struct Case {
    std::string_view members;
    std::string_view part;
  };
  // Lengths are points times 12700: x 10 gives 127000 and a stroke of 2 gives 25400. Font sizes
  // are hundredths of a point, 10.5 giving 1050. A leading # is dropped and the case of the digits
  // kept. Text that already looks escaped is escaped again, and of two bad colours the fill is
  // reported.
  const Case cases[] = {
      {R"("type": "text", "text": "A")", R"(<p:cNvPr id="2" name="Text 2"/><p:cNvSpPr txBox="1"/>)"},
      {R"("type": "text", "text": "A", "size": 18)", R"(<a:rPr sz="1800" b="0" i="0">)"},
      {R"("type": "text", "text": "A", "size": 10.5, "bold": true)", R"(<a:rPr sz="1050" b="1" i="0">)"},
      {R"("type": "text", "text": "A")", R"(<a:spcPct val="110000"/>)"},
      {R"("type": "text", "text": "a<b & 'c'")", R"(<a:t xml:space="preserve">a&lt;b &amp; &apos;c&apos;</a:t>)"},
      {R"("type": "text", "text": "&lt;")", ">&amp;lt;</a:t>"},
      {R"("type": "text", "text": "A", "color": "#1f77B4")", R"(<a:srgbClr val="1f77B4"/>)"},
      {R"("type": "text", "text": "A", "color": "#12345")", "expected six-digit RGB color, got 12345"},
      {R"("type": "text", "text": "A", "align": "left")", R"(<a:pPr algn="l">)"},
      {R"("type": "text", "text": "A", "align": "center", "vertical_align": "bottom")", R"(<a:bodyPr anchor="b" wrap="square" lIns="0" rIns="0" tIns="0" bIns="0"><a:noAutofit/></a:bodyPr>)"},
      {R"("type": "text", "text": "A")", R"(<a:bodyPr anchor="t")"},
      {R"("type": "text", "text": "A", "font": "O'Mono")",
       R"(<a:latin typeface="O&apos;Mono"/><a:ea typeface="O&apos;Mono"/><a:cs typeface="O&apos;Mono"/>)"},
      {R"("type": "text", "text": "A")", R"(<a:latin typeface="Deck Sans"/>)"},
      {R"("type": "text", "text": "A")",
       R"(<a:xfrm><a:off x="127000" y="254000"/><a:ext cx="3810000" cy="1143000"/></a:xfrm>)"},
      {R"("type": "shape", "shape": "arrow", "fill": "FFFFFF")",
       R"(<a:prstGeom prst="rightArrow"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="FFFFFF"/></a:solidFill><a:ln><a:noFill/></a:ln>)"},
      {R"("type": "shape", "shape": "round_rect", "stroke": "000000", "stroke_width": 2)",
       R"(<a:prstGeom prst="roundRect"><a:avLst/></a:prstGeom><a:noFill/><a:ln w="25400"><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln>)"},
      {R"("type": "shape", "shape": "ellipse", "fill": "12", "stroke": "zz")", "expected six-digit RGB color, got 12"},
      {R"("type": "shape", "shape": "rect", "fill": "FFFFFF")", R"(name="Diagram shape 2")"},
  };
  for (const auto& c : cases) EXPECT_NE(xml_of(c.members).find(c.part), std::string::npos) << c.members << "\n" << xml_of(c.members);
}

TEST(SlideXml, ParagraphsFollowLineFeeds) {
  // The closing bracket in the searched tag keeps paragraph properties, <a:pPr, out of the count.
  EXPECT_EQ(count(xml_of(R"("type": "text", "text": "A\nB")"), "<a:p>"), 2u);
  const std::string trailing = xml_of(R"("type": "text", "text": "A\n")");
  // A final line feed opens a second, empty paragraph. It keeps an empty run and states its size,
  // 2400 for the default 24 points.
  EXPECT_EQ(count(trailing, "<a:p>"), 2u);
  EXPECT_NE(trailing.find(R"(<a:t xml:space="preserve"></a:t></a:r><a:endParaRPr sz="2400"/></a:p>)"), std::string::npos);
  // Empty text still writes one paragraph with one run.
  const std::string empty = xml_of(R"("type": "text", "text": "")");
  EXPECT_EQ(count(empty, "<a:p>"), 1u);
  EXPECT_EQ(count(empty, "<a:r>"), 1u);
}

TEST(SlideXml, TablesHaveEvenRowsDefaultFillsAndMargins) {
  // Three rows share the height of 90, so each is 30 * 12700 = 381000, and two columns share 300,
  // 1905000 each. The null header colour falls back to the table's colour, which is why EEEEEE
  // appears in all six cells, while only the two header cells are bold.
  const std::string table =
      xml_of(R"("type": "table", "rows": [["H1", "H2"], ["a", "b"], ["c", "d"]], "header_color": null, "color": "EEEEEE")", 6);
  EXPECT_EQ(count(table, R"(<a:tr h="381000">)"), 3u);
  EXPECT_EQ(count(table, R"(marL="50800" marR="50800" marT="50800" marB="50800")"), 6u);
  EXPECT_EQ(count(table, R"(<a:srgbClr val="30343B"/>)"), 2u);
  EXPECT_EQ(count(table, R"(<a:srgbClr val="1C2026"/>)"), 4u);
  EXPECT_EQ(count(table, R"(b="1")"), 2u);
  EXPECT_EQ(count(table, R"(<a:srgbClr val="EEEEEE"/>)"), 6u);
  EXPECT_NE(table.find(R"(<p:cNvPr id="6" name="Table 6"/>)"), std::string::npos);
  EXPECT_NE(table.find(R"(<a:gridCol w="1905000"/><a:gridCol w="1905000"/>)"), std::string::npos);
  EXPECT_NE(table.find(R"(uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblPr firstRow="1"/>)"),
            std::string::npos);
  // The whole text is compared: without "reading: " in front, the bad fill was accepted by the
  // reader and refused by the writer.
  EXPECT_EQ(xml_of(R"("type": "table", "rows": [["H"], ["a"]], "body_fill": "1234")"), "expected six-digit RGB color, got 1234");
}

TEST(SlideXml, SlidePart) {
  const std::string slide = slide_part_xml("0A0B0C", "<p:sp/>");
  EXPECT_TRUE(slide.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
  EXPECT_NE(slide.find(R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="0A0B0C"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>)"),
            std::string::npos);
  // The shapes go in unchanged, right after the group's properties and as the last thing in the
  // tree.
  EXPECT_NE(slide.find(R"(<p:grpSpPr/><p:sp/></p:spTree>)"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::documents
