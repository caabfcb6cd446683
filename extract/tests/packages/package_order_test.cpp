// The slide and worksheet order of Office Open XML packages: the listing
// resolved through relationships, the numbered fallback, and when each applies.

#include "extract/packages/package_order.hpp"

#include "extract/tests/zip_builder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::extract {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// OrderedPart, outside the unnamed one. An absent name prints nothing and an empty one prints name
// "", so a failure message tells the two apart.
static void PrintTo(const OrderedPart& part, std::ostream* out) {
  *out << "{" << part.path << (part.name ? " name \"" + *part.name + "\"" : std::string()) << "}";
}

namespace {

using testing::ZipPart;

// Parts go in as given, and the tests that expect archive order count on that. EXPECT_TRUE is used
// because ASSERT_TRUE cannot stand in a function that returns a value.
common::ZipArchive archive_of(const std::vector<ZipPart>& parts) {
  auto archive = common::ZipArchive::open_bytes(testing::build_zip(parts));
  EXPECT_TRUE(archive) << archive.error().message;
  return std::move(*archive);
}

std::string relationships(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}

// Both strings are pasted in unescaped, so callers must pass text that is already valid inside an
// XML attribute.
std::string relationship(const std::string& id, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" + target + "\"/>";
}

// Declares the r prefix, without which an r:id in the slide list would not be a properly bound
// name.
std::string presentation(const std::string& slide_list) {
  return "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>" + slide_list + "</p:sldIdLst></p:presentation>";
}

std::string workbook(const std::string& sheets) {
  return "<workbook xmlns=\"x\" xmlns:r=\"r\"><sheets>" + sheets + "</sheets></workbook>";
}

// Leaving the name out is not the same as passing "": the first stands for an entry with no name
// attribute, the second for one whose name is empty.
OrderedPart part(std::string path, std::optional<std::string> name = std::nullopt) {
  return {.path = std::move(path), .name = std::move(name)};
}

// Runs the listing step alone, without the numbered fallback. It has three outcomes: an error, an
// absent list when the listing gives nothing, or the parts in listed order. Through
// package_part_order the second could not be seen, since the numbered parts take its place.
tl::expected<std::optional<std::vector<OrderedPart>>, ExtractionError> order_of(const common::ZipArchive& archive,
                                                                                 const PackageListing& listing) {
  return ordered_package_parts(archive, listing.main_part, listing.relationship_part, listing.listing_element,
                               listing.base_folder);
}

TEST(PackageOrder, SlidesFollowThePresentationsListNotTheirPartNumbers) {
  // The plain id of each sldId comes first and must not be taken for the
  // relationship reference.
  const auto archive = archive_of({
      {"ppt/presentation.xml", presentation("<p:sldId id=\"256\" r:id=\"rId7\"/>"
                                            "<p:sldId id=\"257\" r:id=\"rId5\"/>"
                                            "<p:sldId id=\"258\" r:id=\"rId6\"/>")},
      {"ppt/_rels/presentation.xml.rels", relationships(relationship("rId5", "slides/slide1.xml") +
                                                        relationship("rId6", "slides/slide2.xml") +
                                                        relationship("rId7", "slides/slide3.xml"))},
      {"ppt/slides/slide1.xml", "<p:sld/>"},
      {"ppt/slides/slide2.xml", "<p:sld/>"},
      {"ppt/slides/slide3.xml", "<p:sld/>"},
  });
  // The list asks for rId7, rId5 and rId6, which resolve to slide3, slide1 and slide2. The
  // numbered fallback would give slide1, slide2, slide3, so this order can only come from the
  // listing.
  const auto order = package_part_order(archive, kPresentationListing);
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(*order, (std::vector<OrderedPart>{part("ppt/slides/slide3.xml"), part("ppt/slides/slide1.xml"),
                                              part("ppt/slides/slide2.xml")}));
}

// Two sheets refer to rId1 and both stay in the result, one with an empty name and one with none.
// No sheet part is in the archive, so the expected list also shows that targets are not checked
// against its entries.
TEST(PackageOrder, WorksheetsCarryTheirWorkbookNamesAndAreNeverDeduplicated) {
  const auto archive = archive_of({
      {"xl/workbook.xml",
       workbook("<sheet name=\"Revenue\" sheetId=\"1\" r:id=\"rId2\"/>"
                "<sheet name=\"Chart\" sheetId=\"2\" r:id=\"rId3\"/>"
                "<sheet name=\"\" sheetId=\"3\" r:id=\"rId1\"/>"
                "<sheet sheetId=\"4\" r:id=\"rId1\"/>")},
      {"xl/_rels/workbook.xml.rels",
       relationships(relationship("rId1", "worksheets/sheet1.xml") + relationship("rId2", "worksheets/sheet2.xml") +
                     relationship("rId3", "chartsheets/sheet1.xml"))},
  });
  const auto order = order_of(archive, kWorkbookListing);
  // The outer result must hold a value before the optional inside may be looked at. The message
  // tells an absent list from an error.
  ASSERT_TRUE(order && *order) << (order ? "absent" : order.error().message());
  EXPECT_EQ(**order, (std::vector<OrderedPart>{
                         part("xl/worksheets/sheet2.xml", "Revenue"), part("xl/chartsheets/sheet1.xml", "Chart"),
                         part("xl/worksheets/sheet1.xml", ""), part("xl/worksheets/sheet1.xml")}));
}

// Leading slashes mark a package-absolute target and are all taken off. Otherwise leading ./ steps
// are removed and the base folder is put in front. Nothing else is resolved: ../x.xml becomes
// xl/../x.xml, and %20 stays encoded.
TEST(PackageOrder, TargetsArePackageAbsoluteOrUnderTheBaseFolderWithoutFurtherNormalising) {
  const struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/xl/worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"///xl/worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"./worksheets/sheet4.xml", "xl/worksheets/sheet4.xml"},
      {"././worksheets/sheet4.xml", "xl/worksheets/sheet4.xml"},
      {"../x.xml", "xl/../x.xml"},
      {"worksheets/a%20b.xml", "xl/worksheets/a%20b.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto archive = archive_of({
        {"xl/workbook.xml", workbook("<sheet name=\"S\" r:id=\"rId1\"/>")},
        {"xl/_rels/workbook.xml.rels", relationships(relationship("rId1", c.target))},
    });
    const auto order = order_of(archive, kWorkbookListing);
    ASSERT_TRUE(order && *order) << (order ? "absent" : order.error().message());
    EXPECT_EQ(**order, (std::vector<OrderedPart>{part(c.path, "S")}));
  }
}

// rId1 is defined twice and the second target, slide9, wins. rId2 stays undefined, because one
// element has no Id and the other no Target, and rid1 differs from rId1 by case. References that
// resolve to nothing are left out, and one that does resolve is enough to keep the listing in use.
TEST(PackageOrder, RelationshipMapTakesTheLaterOfTwoEqualIdsAndNeedsIdAndTarget) {
  const auto archive = archive_of({
      {"ppt/presentation.xml", presentation("<p:sldId id=\"1\" r:id=\"rId1\"/><p:sldId id=\"2\" r:id=\"rId2\"/>"
                                            "<p:sldId id=\"3\" r:id=\"rid1\"/>")},
      {"ppt/_rels/presentation.xml.rels",
       relationships(relationship("rId1", "slides/slide1.xml") + relationship("rId1", "slides/slide9.xml") +
                     // "id" in the wrong case names no relationship.
                     "<Relationship id=\"rId2\" Target=\"slides/slide2.xml\"/>" +
                     "<Relationship Id=\"rId2\" Type=\"no target\"/>")},
  });
  const auto order = order_of(archive, kPresentationListing);
  ASSERT_TRUE(order && *order) << (order ? "absent" : order.error().message());
  EXPECT_EQ(**order, (std::vector<OrderedPart>{part("ppt/slides/slide9.xml")}));
}

// In the last case the plain id equals a defined relationship id, so a reader that took id for
// r:id would return slide2 instead of an absent list.
TEST(PackageOrder, FallsBackQuietlyWhenTheListingGivesNothing) {
  const std::string rels = relationships(relationship("rId1", "slides/slide2.xml"));
  const std::string listed = presentation("<p:sldId id=\"256\" r:id=\"rId1\"/>");
  const struct Case {
    const char* name;
    std::vector<ZipPart> parts;
  } cases[] = {
      {"no relationship part", {{"ppt/presentation.xml", listed}}},
      {"no main part", {{"ppt/_rels/presentation.xml.rels", rels}}},
      {"no relationships", {{"ppt/presentation.xml", listed}, {"ppt/_rels/presentation.xml.rels", relationships("")}}},
      {"unknown reference",
       {{"ppt/presentation.xml", presentation("<p:sldId id=\"256\" r:id=\"rId4\"/>")},
        {"ppt/_rels/presentation.xml.rels", rels}}},
      {"only the plain id",
       {{"ppt/presentation.xml", presentation("<p:sldId id=\"rId1\"/>")},
        {"ppt/_rels/presentation.xml.rels", rels}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipPart> parts = c.parts;
    // The slides go in as 3, then 1, so the expected 1, 3 shows sorting by number, not archive
    // order. The relationship's target, slide2, is not added, which keeps a listed result distinct
    // from a numbered one.
    parts.emplace_back("ppt/slides/slide3.xml", "<p:sld/>");
    parts.emplace_back("ppt/slides/slide1.xml", "<p:sld/>");
    const auto archive = archive_of(parts);
    const auto order = order_of(archive, kPresentationListing);
    ASSERT_TRUE(order) << order.error().message();
    EXPECT_FALSE(*order);
    const auto fallback = package_part_order(archive, kPresentationListing);
    ASSERT_TRUE(fallback) << fallback.error().message();
    EXPECT_EQ(*fallback, (std::vector<OrderedPart>{part("ppt/slides/slide1.xml"), part("ppt/slides/slide3.xml")}));
  }
}

TEST(PackageOrder, AnUnreadableOrMalformedListingIsAnErrorNotAFallback) {
  const std::string rels = relationships(relationship("rId1", "worksheets/sheet1.xml"));
  const std::string listed = workbook("<sheet name=\"S\" r:id=\"rId1\"/>");
  const struct Case {
    const char* name;
    std::vector<ZipPart> parts;
    // Only the start of the message is compared, so the detail after it may vary.
    const char* error_start;
  } cases[] = {
      {"malformed workbook",
       {{"xl/workbook.xml", "<workbook><sheets></workbook>"}, {"xl/_rels/workbook.xml.rels", rels}},
       "document parse error: "},
      {"malformed relationships",
       {{"xl/workbook.xml", listed}, {"xl/_rels/workbook.xml.rels", "<Relationships"}},
       "document parse error: "},
      {"workbook not UTF-8", {{"xl/workbook.xml", "<w>\xff</w>"}, {"xl/_rels/workbook.xml.rels", rels}},
       "stream did not contain valid UTF-8"},
      // The relationship part is read even when the main part is missing.
      {"relationships not UTF-8 without a workbook", {{"xl/_rels/workbook.xml.rels", "<r>\xfe</r>"}},
       "stream did not contain valid UTF-8"},
      {"workbook encrypted",
       {ZipPart("xl/workbook.xml", listed).with_flags(1), {"xl/_rels/workbook.xml.rels", rels}},
       "zip error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipPart> parts = c.parts;
    // This sheet gives the numbered fallback something to return, so a swallowed error would show
    // up as a success. The encrypted case sets bit 0 of the entry's ZIP flags, which marks
    // encryption.
    parts.emplace_back("xl/worksheets/sheet1.xml", "<worksheet/>");
    const auto archive = archive_of(parts);
    const auto order = package_part_order(archive, kWorkbookListing);
    ASSERT_FALSE(order);
    EXPECT_TRUE(order.error().message().starts_with(c.error_start)) << order.error().message();
  }
}

// A name must be the prefix, a number and .xml, all in matching case. The number may have leading
// zeros or a plus sign, but no minus, space or missing digits, and must fit 32 unsigned bits:
// 4294967295 is kept, 4294967296 is not. slide01 and slide1 both count as 1 and stay in archive
// order.
TEST(PackageOrder, NumberedPartsSortByNumberAndRejectOtherNames) {
  const auto archive = archive_of({
      {"ppt/slides/slide10.xml", ""},
      {"ppt/slides/slide01.xml", ""},
      {"ppt/slides/slideA.xml", ""},
      {"ppt/slides/slide.xml", ""},
      {"ppt/slides/slide+.xml", ""},
      {"ppt/slides/slide-2.xml", ""},
      {"ppt/slides/slide 2.xml", ""},
      {"ppt/slides/slide4294967296.xml", ""},
      {"ppt/slides/Slide3.xml", ""},
      {"ppt/slides/slide3.XML", ""},
      {"ppt/slides/slide3.xml.rels", ""},
      {"ppt/slides/_rels/slide3.xml.rels", ""},
      {"ppt/slides/slide9.xml", ""},
      {"ppt/slides/slide4294967295.xml", ""},
      {"ppt/slides/slide+2.xml", ""},
      {"ppt/slides/slide1.xml", ""},
      // An entry that cannot be opened is passed over.
      ZipPart("ppt/slides/slide5.xml", "").with_flags(1),
  });
  EXPECT_EQ(numbered_package_parts(archive, "ppt/slides/slide"),
            (std::vector<OrderedPart>{part("ppt/slides/slide01.xml"), part("ppt/slides/slide1.xml"),
                                      part("ppt/slides/slide+2.xml"), part("ppt/slides/slide9.xml"),
                                      part("ppt/slides/slide10.xml"), part("ppt/slides/slide4294967295.xml")}));
}

TEST(PackageOrder, NumberedPartsOfEqualNumberKeepTheirArchiveOrder) {
  // Enough entries that an unstable sort would reorder equal numbers.
  std::vector<ZipPart> parts;
  std::vector<OrderedPart> ones;
  std::vector<OrderedPart> twos;
  for (int i = 0; i < 40; ++i) {
    // The zeros change the name but not its number: i = 2 gives sheet01.xml and i = 3 gives
    // sheet02.xml. Some names repeat, as i = 4 and i = 5 both give sheet001.xml, and the expected
    // list holds both.
    const std::string name = "xl/worksheets/sheet" + std::string(static_cast<std::size_t>(i / 2), '0') +
                             (i % 3 == 0 ? "2" : "1") + ".xml";
    parts.emplace_back(name, "");
    (i % 3 == 0 ? twos : ones).push_back(part(name));
  }
  // Numbers sort first, so the 26 ones come before the 14 twos, each group in the order it was
  // added.
  std::vector<OrderedPart> expected = ones;
  expected.insert(expected.end(), twos.begin(), twos.end());
  EXPECT_EQ(numbered_package_parts(archive_of(parts), "xl/worksheets/sheet"), expected);
}

}  // namespace
}  // namespace tarvo::extract
