// The presentation inventory over small packages the test builds.

#include "documents/office/package_inventory.hpp"

#include "extract/tests/zip_builder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using extract::testing::ZipPart;
using nlohmann::json;

// The extra text goes straight after the target's closing quote, so it has to begin with a blank.
std::string rel(const std::string& id, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"http://x/relationships/image\" Target=\"" + target + "\"" + extra +
         "/>";
}

// Writes over the same deck on each call. The temporary stream closes at the end of its statement,
// so the package is complete when it is read.
tl::expected<json, std::string> inventory(const tarvo::testing::TempDir& dir, const std::vector<ZipPart>& parts) {
  std::ofstream(dir / "deck.pptx", std::ios::binary) << extract::testing::build_zip(parts);
  return office_package_inventory(dir / "deck.pptx");
}

TEST(PackageInventory, CountsEachSlideInSlideOrder) {
  tarvo::testing::TempDir dir;
  // Five pictures, the grouped pic:pic included. Two are embedded: rId1 counts once for each use,
  // with or without the r: prefix, while rIdLink is external and the target of rIdGone is not in
  // the package. "1" and "true" mark a text box and "True" does not, which gives two.
  const std::string slide1 =
      "<p:sld><p:pic><p:blipFill><a:blip r:embed=\"rId1\"/></p:blipFill></p:pic>"
      "<p:pic><a:blip embed=\"rId1\"/></p:pic><p:pic><a:blip r:embed=\"rIdLink\"/></p:pic>"
      "<p:pic><a:blip r:embed=\"rIdGone\"/></p:pic><p:grpSp><pic:pic/></p:grpSp>"
      "<a:tbl/><c:chart/><p:cNvSpPr txBox=\"1\"/><p:cNvSpPr txBox=\"True\"/><p:cNvSpPr txBox=\"true\"></p:cNvSpPr>"
      "</p:sld>";
  // Slides are given out of order, and sorting by name would put slide10 before slide2; the result
  // must go by number. Only the .xlsx embedding counts as a workbook.
  auto result = inventory(
      dir, {{"ppt/slides/slide10.xml", "<p:sld/>"},
            {"ppt/slides/slide2.xml", "<p:sld><p:pic/></p:sld>"},
            {"ppt/slides/slide1.xml", slide1},
            {"ppt/slides/_rels/slide1.xml.rels",
             "<Relationships>" + rel("rId1", "../media/a.png") +
                 rel("rIdLink", "https://x.test/a.png", " TargetMode=\"External\"") + rel("rIdGone", "../media/b.png") +
                 "</Relationships>"},
            {"ppt/media/a.png", "png"},
            {"ppt/embeddings/Microsoft_Excel_Worksheet1.xlsx", "x"},
            {"ppt/embeddings/other.bin", "x"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("slide_count"), 3);
  // Five from slide 1 and one from slide 2.
  EXPECT_EQ(result->at("image_instances"), 6);
  EXPECT_EQ(result->at("embedded_image_instances"), 2);
  EXPECT_EQ(result->at("embedded_workbooks"), 1);
  const json& slides = result->at("slides");
  EXPECT_EQ(slides[0], (json{{"embedded_images", 2}, {"images", 5}, {"native_charts", 1}, {"native_tables", 1},
                             {"part", "ppt/slides/slide1.xml"}, {"text_boxes", 2}}));
  EXPECT_EQ(slides[1].at("part"), "ppt/slides/slide2.xml");
  EXPECT_EQ(slides[2].at("part"), "ppt/slides/slide10.xml");
}

TEST(PackageInventory, FailuresEndTheWholeInventory) {
  tarvo::testing::TempDir dir;
  EXPECT_EQ(office_package_inventory(dir / "none.pptx").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(inventory(dir, {{"ppt/slides/slide1.xml", "<p:sld><p:pic></p:sld>"}}).error().starts_with("expected"));
  // A repeated attribute is not well-formed XML, so the inventory fails even though the slide
  // holds no picture that needs its relationships.
  EXPECT_FALSE(inventory(dir, {{"ppt/slides/slide1.xml", "<p:sld/>"},
                               {"ppt/slides/_rels/slide1.xml.rels",
                                "<Relationships><Relationship Id=\"a\" Id=\"b\"/></Relationships>"}}));
  // One byte over the limit, in an entry that claims to hold 3 bytes: the limit has to apply to
  // the data really unpacked, not to the size the archive states.
  const std::string big(kSlideRelationshipsLimit + 1, ' ');
  EXPECT_EQ(inventory(dir, {{"ppt/slides/slide1.xml", "<p:sld/>"},
                            ZipPart("ppt/slides/_rels/slide1.xml.rels", big).with_claimed_size(3)})
                .error(),
            "oversized slide relationship part");
  // A package without slides is a valid result with a count of 0, not an error.
  auto none = inventory(dir, {{"word/document.xml", "<w:document/>"}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->at("slide_count"), 0);
}

TEST(PackageInventory, SlideNumbersAndTextBoxFlags) {
  EXPECT_EQ(slide_number_from_part_name("ppt/slides/slide12.xml"), 12u);
  EXPECT_EQ(slide_number_from_part_name("ppt/slides/slide+3.xml"), 3u);
  // A name without a usable number gets the largest 64-bit value, beyond any ordinary slide
  // number. A plus sign is accepted, a minus is not.
  EXPECT_EQ(slide_number_from_part_name("ppt/slides/slideX.xml"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(slide_number_from_part_name("ppt/slides/slide-1.xml"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(has_txbox_attribute(R"( id="1" txBox="1")"));
  // A prefixed name is another attribute, so it does not count even with the value 1.
  EXPECT_FALSE(has_txbox_attribute(R"( a:txBox="1")"));
  EXPECT_FALSE(has_txbox_attribute(R"( txBox="0")"));
}

}  // namespace
}  // namespace tarvo::documents
