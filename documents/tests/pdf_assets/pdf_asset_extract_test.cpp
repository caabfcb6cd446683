// Contact sheets, photographs and pages of PDF reports made by LibreOffice,
// and the checks that refuse a request before anything is written.

#include "documents/pdf_assets/pdf_asset_extract.hpp"

#include "documents/images/image_decode.hpp"
#include "documents/pdf_assets/pdf_page_images.hpp"
#include "documents/tests/pdf_assets/pdf_report_fixture.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <fstream>

namespace tarvo::documents::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test runs on a new instance with its own temporary directory, so a destination exists only
// if that test put it there.
class PdfAssets : public ::testing::Test {
 protected:
  // Sets only the fields used in every mode. The end page, object id and overwrite flag keep their
  // defaults until a test changes the returned copy.
  PdfAssetRequest request(const fs::path& source, std::string mode, std::uint32_t page,
                          const std::string& name = "out.png") {
    PdfAssetRequest made;
    made.source = source;
    made.destination = dir_ / name;
    made.mode = std::move(mode);
    made.page = page;
    return made;
  }
  tarvo::testing::TempDir dir_;
};

// The object number of the page-1 image of the twelve-page report with this width.
std::uint32_t image_object(std::int64_t width) {
  QPDF pdf;
  pdf.processFile(pdf_reports().twelve_pages.c_str());
  for (auto& [name, image] : QPDFPageObjectHelper(pdf.getAllPages().front()).getImages()) {
    // The three images are 64, 40 and 20 wide, so a width picks out exactly one of them.
    if (image.getDict().getKey("/Width").getIntValue() == width) return static_cast<std::uint32_t>(image.getObjectID());
  }
  ADD_FAILURE() << "no image " << width << " wide";
  // ADD_FAILURE does not leave the function, so a value is still needed. Object 0 heads the free
  // list in a PDF and cannot be an image.
  return 0;
}

// Cells measure 360 x 270 and stand at most three to a row. Five pages need two rows, so the sheet
// is 3 * 360 = 1080 by 2 * 270 = 540; a single page shrinks the sheet to one column.
TEST_F(PdfAssets, ContactSheetsLayPagesOutInCells) {
  struct Case {
    const char* name;
    fs::path source;
    std::uint32_t page;
    std::optional<std::uint32_t> end_page;
    std::uint32_t columns, width, height, cells;
  };
  const Case cases[] = {
      {"five pages", pdf_reports().five_pages, 1, std::nullopt, 3, 1080, 540, 5},
      {"the last three of twelve", pdf_reports().twelve_pages, 10, std::nullopt, 3, 1080, 270, 3},
      {"one page", pdf_reports().five_pages, 2, 2, 1, 360, 270, 1},
      {"twelve pages", pdf_reports().twelve_pages, 1, 12, 3, 1080, 1080, 12},
  };
  for (const Case& c : cases) {
    PdfAssetRequest sheet = request(c.source, "sheet", c.page, std::string(c.name) + ".png");
    // Left empty, the end falls on the last page of these reports: starting at 10 of 12 gives the
    // cells 10, 11 and 12.
    sheet.end_page = c.end_page;
    const auto result = pdf_asset_extract(sheet);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ((*result)["columns"], c.columns) << c.name;
    EXPECT_EQ((*result)["width"], c.width) << c.name;
    EXPECT_EQ((*result)["height"], c.height) << c.name;
    ASSERT_EQ((*result)["cells_in_reading_order"].size(), c.cells) << c.name;
    EXPECT_EQ((*result)["cells_in_reading_order"].back()["page"], c.page + c.cells - 1) << c.name;
    const std::string png = tarvo::testing::read_file(sheet.destination);
    EXPECT_EQ((*result)["bytes"], png.size());
    const auto decoded = decode_rgba_image(png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.width);
    if (c.cells == 5) {
      // The sixth cell of the second row shows only the background.
      const std::size_t at = (std::size_t{400} * decoded->width + 900) * 4;
      // Column 900 lies in the third cell across (720 to 1079) and row 400 in the second row (270
      // to 539). At four bytes a pixel the offset is (400 * 1080 + 900) * 4 = 1731600. Alpha is
      // not compared.
      EXPECT_EQ(std::vector<std::uint8_t>(decoded->pixels.begin() + at, decoded->pixels.begin() + at + 3),
                (std::vector<std::uint8_t>{32, 34, 38}));
    }
  }
}

TEST_F(PdfAssets, SheetCellsListUsableImagesLargestFirst) {
  const auto result = pdf_asset_extract(request(pdf_reports().twelve_pages, "sheet", 1));
  ASSERT_TRUE(result) << result.error();
  const json& first = (*result)["cells_in_reading_order"][0];
  EXPECT_EQ(first["page"], 1);
  // The 64 x 48 image comes before the 40 x 40 one, and the 20 x 20 icon on the same page is left
  // out. The ids are PDF object numbers, which a photo request takes as its object_id.
  EXPECT_EQ(first["images"], json::array({{{"height", 48}, {"id", image_object(64)}, {"width", 64}},
                                          {{"height", 40}, {"id", image_object(40)}, {"width", 40}}}));
  EXPECT_TRUE((*result)["cells_in_reading_order"][1]["images"].empty());
  // nlohmann::json sorts object keys, so bytes leads the dump. Searching backwards from position 0
  // can match only at the start, which makes this a prefix test.
  EXPECT_EQ(result->dump().rfind(R"({"bytes":)", 0), 0u);
}

// With no object id the largest image is taken, at its own 64 x 48 pixels and not at the 256 it is
// shown at on the page.
TEST_F(PdfAssets, PhotographsComeFromJpegStreamsOnly) {
  PdfAssetRequest largest = request(pdf_reports().twelve_pages, "photo", 1, "largest.png");
  const auto taken = pdf_asset_extract(largest);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ((*taken)["object_id"], image_object(64));
  EXPECT_EQ((*taken)["width"], 64);
  EXPECT_EQ((*taken)["height"], 48);
  EXPECT_TRUE(tarvo::testing::read_file(largest.destination).starts_with("\x89PNG"));

  struct Case {
    const char* name;
    std::optional<std::uint32_t> object_id;
    std::uint32_t page;
    std::string_view error;
  };
  const Case cases[] = {
      {"a FlateDecode image", image_object(40), 1, kNeedsCompositing},
      {"an image under 32 pixels", image_object(20), 1, kNoMatchingImage},
      {"an id the page does not draw", 999'999, 1, kNoMatchingImage},
      {"a page without images", std::nullopt, 2, kNoMatchingImage},
  };
  for (const Case& c : cases) {
    PdfAssetRequest photo = request(pdf_reports().twelve_pages, "photo", c.page, "photo.png");
    photo.object_id = c.object_id;
    const auto refused = pdf_asset_extract(photo);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
  // The refused requests share this destination, so one check covers them all.
  EXPECT_FALSE(fs::exists(dir_ / "photo.png"));
}

TEST_F(PdfAssets, PagesRenderAtFullSize) {
  const auto page = pdf_asset_extract(request(pdf_reports().five_pages, "page", 3));
  ASSERT_TRUE(page) << page.error();
  // Taking the larger side keeps the check independent of the page being portrait or landscape.
  EXPECT_EQ(std::max((*page)["width"].get<int>(), (*page)["height"].get<int>()), 2048);
  EXPECT_EQ((*page)["kind"], "page");
  EXPECT_EQ((*page)["page_count"], 5);
  EXPECT_FALSE(page->contains("columns"));
}

TEST_F(PdfAssets, RefusalsWriteNothing) {
  const fs::path twelve = pdf_reports().twelve_pages;
  { std::ofstream(dir_ / "taken.png") << "old"; }
  { std::ofstream(dir_ / "notes.pdf") << "plain text"; }
  // The directory has a .pdf name, so its name alone gives no reason to refuse it; the refusal has
  // to come from its not being a file.
  fs::create_directories(dir_ / "folder.pdf");
  struct Case {
    const char* name;
    PdfAssetRequest request;
    std::string error;
  };
  auto with = [&](PdfAssetRequest r, auto change) {
    change(r);
    return r;
  };
  // The taken destination is paired with a source that does not exist, so its error shows that the
  // destination is checked first. A file called just .png has no extension for std::filesystem,
  // and that of report.png.txt is .txt. In photo mode even an end page equal to the start is
  // refused.
  const Case cases[] = {
      {".png alone", request(twelve, "sheet", 1, ".png"), std::string(kChoosePngDestination)},
      {"png.txt", request(twelve, "sheet", 1, "report.png.txt"), std::string(kChoosePngDestination)},
      {"existing destination, before the source is read", request(dir_ / "absent.pdf", "sheet", 1, "taken.png"),
       std::string(kUseFreshDestination)},
      {"a folder", request(dir_ / "folder.pdf", "sheet", 1), std::string(kSelectPdfFile)},
      {"not a PDF", request(dir_ / "notes.pdf", "sheet", 1), std::string(kExpectedPdfReport)},
      {"encrypted", request(pdf_reports().encrypted, "sheet", 1), std::string(kUnlockPdf)},
      {"page 0", request(twelve, "sheet", 0), "Select a page between 1 and 12"},
      {"page 13", request(twelve, "page", 13), "Select a page between 1 and 12"},
      {"capital mode", request(twelve, "Sheet", 1), std::string(kUseKnownMode)},
      {"end page in page mode", with(request(twelve, "page", 1), [](auto& r) { r.end_page = 2; }),
       std::string(kEndPageOrObjectMisplaced)},
      {"object id in sheet mode", with(request(twelve, "sheet", 1), [](auto& r) { r.object_id = 4; }),
       std::string(kEndPageOrObjectMisplaced)},
      {"thirteen pages", with(request(twelve, "sheet", 1), [](auto& r) { r.end_page = 13; }),
       "Choose up to 12 consecutive pages within 1..12"},
      {"end before start", with(request(twelve, "sheet", 5), [](auto& r) { r.end_page = 4; }),
       "Choose up to 12 consecutive pages within 1..12"},
      {"end page in photo mode", with(request(twelve, "photo", 1), [](auto& r) { r.end_page = 1; }),
       std::string(kSelectOnePage)},
  };
  for (const Case& c : cases) {
    const auto refused = pdf_asset_extract(c.request);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
  // This is the default destination, shared by the cases above that give no name of their own.
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
  EXPECT_EQ(tarvo::testing::read_file(dir_ / "taken.png"), "old");
  // The destination refused above is accepted once overwrite is set. Starting at page 12 keeps the
  // sheet to one cell.
  PdfAssetRequest replace = request(twelve, "sheet", 12, "taken.png");
  replace.overwrite = true;
  EXPECT_TRUE(pdf_asset_extract(replace));
  EXPECT_NE(tarvo::testing::read_file(dir_ / "taken.png"), "old");
  // A destination named in capitals is accepted.
  EXPECT_TRUE(pdf_asset_extract(request(twelve, "sheet", 12, "report.PNG")));
}


// A PDF of the objects given (numbered from 1, the catalog first), with its
// cross-reference table.
std::string pdf_of(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The cross-reference table needs the byte at which each object begins, so the offset is taken
    // before the object is appended. The first is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t table = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    const std::string digits = std::to_string(offset);
    // A table entry must be exactly 20 bytes, newline included, so the offset is padded to ten
    // digits: 9 becomes 0000000009.
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  // Size also counts the free entry 0, so twelve objects give 13.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
  return pdf;
}

std::string stream_object(std::string_view dictionary, std::string_view data) {
  // Length counts the data alone, 4 for abcd; the newline before endstream is not part of it.
  return "<< " + std::string(dictionary) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         std::string(data) + "\nendstream";
}

// Pages that share one resource dictionary list only the images their own
// content draws, however their content is split into streams.
TEST(PdfReportImages, APageListsOnlyTheImagesItsContentDraws) {
  // Four samples of 8-bit grey take four bytes, which is what abcd and efgh supply.
  const std::string image = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8";
  // An object's number is its position in this list, so inserting one in the middle would shift
  // the references and the expected numbers. The pages inherit resource dictionary 5 from the page
  // tree. Streams in a Contents array are read as one, so objects 9 and 11 together draw Im2,
  // while object 12 has the words only inside a text string.
  const std::string pdf = pdf_of({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 10 0 R] /Count 3 /Resources 5 0 R /MediaBox [0 0 10 10] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents [9 0 R 11 0 R] >>",
      "<< /XObject << /Im1 6 0 R /Im2 7 0 R >> >>",
      stream_object(image, "abcd"),
      stream_object(image, "efgh"),
      // The name and "Do" with other operators around them, a name that is
      // an operand of another operator, and an inline image whose data reads
      // as the other image's name and "Do".
      stream_object("", "q 2 0 0 2 0 0 cm /Im1 Do Q /Im2 gs BI /W 1 /H 1 /CS /G /BPC 8 ID x/Im2 Do EI"),
      // The name at the end of one stream, "Do" at the start of the next.
      stream_object("", "q /Im2"),
      "<< /Type /Page /Parent 2 0 R /Contents 12 0 R >>",
      stream_object("", "Do Q"),
      stream_object("", "BT /F1 12 Tf (Im1 Do) Tj ET"),
  });
  auto report = PdfReport::parse(pdf);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->page_count(), 3u);
  // Page 1 comes first, hence the page - 1 below. The 2 x 2 images are expected here, so
  // page_images does not apply the 32-pixel minimum that the extraction does.
  const std::vector<std::vector<std::uint32_t>> drawn = {{6}, {7}, {}};
  for (std::uint32_t page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const auto images = report->page_images(page);
    ASSERT_TRUE(images) << images.error();
    std::vector<std::uint32_t> numbers;
    for (const auto& found : *images) numbers.push_back(found.object_number);
    EXPECT_EQ(numbers, drawn[page - 1]);
  }
}

}  // namespace
}  // namespace tarvo::documents::testing
