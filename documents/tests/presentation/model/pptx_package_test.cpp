// Whole packages from decks the tests write, read back with our ZIP reader,
// unzip, and LibreOffice with poppler.

#include "documents/presentation/model/pptx_package.hpp"

#include "common/files/zip.hpp"
#include "documents/presentation/model/rgb_color.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::TempDir;
using testing::convert;

// Binary mode keeps image and ZIP bytes as they are. The stream closes on return, so a program
// started afterwards finds the whole file.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The box is 60 high on a canvas of 540, so a y above 480 pushes it out; the chart test passes 530
// to provoke that refusal.
json text_box(double y = 40) {
  return {{"type", "text"}, {"x", 40}, {"y", y}, {"width", 600}, {"height", 60}, {"text", "Quarterly results"}};
}

// Names no fit, so the tests see the default one. The 300 x 200 frame is wider in proportion than
// the 64 x 48 fixture picture, which leaves room at the sides.
json picture(const fs::path& path, double x = 40) {
  return {{"type", "image"}, {"x", x}, {"y", 150}, {"width", 300}, {"height", 200}, {"path", path.string()}, {"alt", "A chart photo"}};
}

// nlohmann reads a brace list as an object only if every item is a pair that starts with a string.
// The three category names therefore become an array, and the series an array holding one object.
json column_chart() {
  return {{"type", "chart"}, {"x", 400}, {"y", 150}, {"width", 480}, {"height", 300},
          {"chart", {{"kind", "column"}, {"title", "Revenue"}, {"categories", {"Q1", "Q2", "Q3"}},
                     {"series", {{{"name", "2025"}, {"values", {1.5, 2, 3.25}}}}}}}};
}

// Takes the same two steps as a real deck: JSON is deserialized, then written as a package. A
// refusal while reading gets the prefix "reading: ", so an expected message without it must come
// from the writer. The title and slides set here replace any of the same name in deck_members.
tl::expected<std::string, std::string> write_deck(const std::vector<json>& slides, json deck_members = json::object()) {
  json deck = std::move(deck_members);
  deck["title"] = "Results";
  deck["slides"] = json::array();
  // Each item of the argument is only a slide's element array; the object around it is added here.
  for (const json& elements : slides) deck["slides"].push_back({{"elements", elements}});
  const auto read = deserialize_presentation_slides(deck);
  if (!read) return tl::unexpected("reading: " + read.error());
  return pptx_package_write(*read);
}

struct Package {
  std::vector<std::string> names;
  common::ZipArchive archive;

  // A missing entry and a failed read both give an empty text. A check that something is absent
  // from a part would pass on a missing part too, so pair it with one that finds something there.
  std::string part(std::string_view name) const {
    const auto index = archive.find(name);
    return index ? archive.read_entry(*index, 64 << 20).value_or("") : std::string();
  }
};

// The names are copied before the archive is moved into the result, and they keep the archive's
// own entry order, which the order checks depend on.
Package open(const std::string& bytes) {
  auto archive = common::ZipArchive::open_bytes(bytes);
  EXPECT_TRUE(archive);
  std::vector<std::string> names;
  for (const auto& entry : archive->entries()) names.push_back(entry.name);
  return {names, std::move(*archive)};
}

// GoogleTest builds a new fixture for every test, so each one starts with its own folder and a
// freshly written picture.
class PptxPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    png_ = dir_ / "photo.png";
    // The 64 x 48 size enters the offsets expected in the picture test; change both together.
    write(png_, testing::write_solid_png(64, 48, 0x336699FF));
  }
  TempDir dir_;
  fs::path png_;
};

TEST_F(PptxPackage, SlideSizeNotesAndEntryOrder) {
  const auto bytes = write_deck({json::array({text_box()}), json::array({text_box()})});
  ASSERT_TRUE(bytes) << bytes.error();
  const Package package = open(*bytes);
  // The canvas is 960 x 540 points and a point is 12700 units: 960 * 12700 = 12192000 and 540 *
  // 12700 = 6858000.
  EXPECT_NE(package.part("ppt/presentation.xml").find(R"(<p:sldSz cx="12192000" cy="6858000" type="custom"/>)"),
            std::string::npos);
  // The order is by byte value, where "[" comes before "_" and the lower-case letters. That is why
  // the content types entry can be first in a sorted list.
  EXPECT_TRUE(std::is_sorted(package.names.begin(), package.names.end()));
  EXPECT_EQ(package.names.front(), "[Content_Types].xml");
  for (const auto& entry : package.archive.entries()) EXPECT_EQ(entry.method, common::ZipArchive::kDeflate) << entry.name;
  // The slides were given no notes, yet each gets a notes part with the sources heading.
  const std::string notes = package.part("ppt/notesSlides/notesSlide1.xml");
  EXPECT_NE(notes.find("Sources:"), std::string::npos);
  EXPECT_NE(package.part("ppt/slides/_rels/slide2.xml.rels").find("notesSlide2.xml"), std::string::npos);
  const std::string types = package.part("[Content_Types].xml");
  // Both picture types are declared once even in a deck without pictures, while the workbook type
  // and the chart overrides appear only when a chart needs them.
  EXPECT_EQ(count(types, R"(Extension="png")"), 1u);
  EXPECT_EQ(count(types, R"(Extension="jpeg")"), 1u);
  EXPECT_EQ(count(types, "xlsx"), 0u);
  EXPECT_EQ(count(types, "chart"), 0u);

  // unzip lists the same entries in the same order.
  write(dir_ / "deck.pptx", *bytes);
  // With -Z1 unzip prints bare names, one to a line, so its output can be compared whole with the
  // names our reader found.
  auto listed = platform::run_child_process(
      {"/usr/bin/unzip", {"-Z1", (dir_ / "deck.pptx").string()}, platform::child_environment({}), 30s});
  ASSERT_TRUE(listed && listed->succeeded());
  std::string expected;
  for (const auto& name : package.names) expected += name + "\n";
  EXPECT_EQ(listed->stdout_bytes, expected);

  // Without sources the text ends in a line feed after the heading; with them it ends at the last
  // source. Empty notes still leave the blank line in front.
  DeckSlide slide;
  EXPECT_EQ(slide_notes_text(slide), "\n\nSources:\n");
  slide.notes = "Say it";
  slide.sources = {"https://a.example", "https://b.example"};
  EXPECT_EQ(slide_notes_text(slide), "Say it\n\nSources:\nhttps://a.example\nhttps://b.example");
}

TEST_F(PptxPackage, PicturesAreStoredOncePerContent) {
  // PNG bytes under a .jpg name: the copy must share the first picture's part and its .png ending,
  // so neither the file's name nor its extension may decide.
  const fs::path renamed = dir_ / "same-bytes.jpg";
  fs::copy_file(png_, renamed);
  const fs::path jpeg = dir_ / "photo.jpeg";
  write(jpeg, testing::write_grey_jpeg(40, 30, std::vector<std::uint8_t>(40 * 30, 128)));
  const fs::path other = dir_ / "other.png";
  write(other, testing::write_solid_png(10, 10, 0xFF0000FF));
  // Media numbers follow first use across the deck: the PNG is 1, its renamed copy adds none, the
  // JPEG is 2, the PNG's return on slide 2 adds none, and the red picture is 3.
  const auto bytes = write_deck({json::array({picture(png_), picture(renamed, 400)}),
                                 json::array({text_box(), picture(jpeg), picture(png_, 400), picture(other, 600)})});
  ASSERT_TRUE(bytes) << bytes.error();
  const Package package = open(*bytes);
  std::vector<std::string> media;
  for (const auto& name : package.names) {
    if (name.starts_with("ppt/media/")) media.push_back(name);
  }
  EXPECT_EQ(media, (std::vector<std::string>{"ppt/media/tarvo-image-1.png", "ppt/media/tarvo-image-2.jpeg",
                                             "ppt/media/tarvo-image-3.png"}));
  EXPECT_EQ(package.part("ppt/media/tarvo-image-1.png"), tarvo::testing::read_file(png_));
  // Every placed picture has a relationship of its own, even when two point at one media part. The
  // number in its id is the element's place on the slide plus one, so the first element gets 2; on
  // slide 2 the text box uses up 2 and the JPEG gets 3.
  const std::string first = package.part("ppt/slides/_rels/slide1.xml.rels");
  EXPECT_NE(first.find(R"(<Relationship Id="tarvoImage2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/tarvo-image-1.png"/>)"),
            std::string::npos);
  EXPECT_NE(first.find(R"(Id="tarvoImage3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/tarvo-image-1.png")"),
            std::string::npos);
  // The skeleton's relationships come first, the pictures after in element order.
  EXPECT_LT(first.find("slideLayout1.xml"), first.find("tarvoImage2"));
  EXPECT_LT(first.find("tarvoImage2"), first.find("tarvoImage3"));
  const std::string second = package.part("ppt/slides/_rels/slide2.xml.rels");
  EXPECT_NE(second.find(R"(Id="tarvoImage3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/tarvo-image-2.jpeg")"),
            std::string::npos);
  // The scale is the smaller of 300 / 64 and 200 / 48, about 4.1667, which makes the picture
  // 266.667 x 200. Its left edge is 40 + (300 - 266.667) / 2 = 56.667 points, and times 12700 that
  // is 719667 units.
  const std::string slide = package.part("ppt/slides/slide1.xml");
  EXPECT_NE(slide.find(R"(<p:cNvPr id="2" name="Image 2" descr="A chart photo"/>)"), std::string::npos);
  // 64 x 48 contained in 300 x 200 at (40, 150): full height, centred across.
  EXPECT_NE(slide.find(R"(<a:off x="719667" y="1905000"/><a:ext cx="3386667" cy="2540000"/>)"), std::string::npos) << slide;
  // Contain shrinks the picture instead of cutting it, so no crop element is written.
  EXPECT_EQ(slide.find("<a:srcRect"), std::string::npos);
  // Neither the deck nor its pictures name a colour, so this one is a default.
  EXPECT_NE(slide.find(R"(<a:srgbClr val="111315"/>)"), std::string::npos);
}

TEST_F(PptxPackage, ImageRefusals) {
  const fs::path gif = dir_ / "anim.png";
  // The length is passed because the data holds zero bytes; a plain C string would end after
  // seven. The file is named .png, so the refusal must come from its content.
  write(gif, std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
  const fs::path exact = dir_ / "exact.png";
  std::string padded = testing::write_solid_png(8, 8, 0x000000FF);
  // 20971520 is 20 * 1024 * 1024, the largest size accepted. The zeros follow a complete PNG,
  // which still passes, and one byte more is refused.
  padded.resize(20971520, '\0');
  write(exact, padded);
  const fs::path over = dir_ / "over.png";
  padded.push_back('\0');
  write(over, padded);
  // An empty expected text means the deck must be written without an error.
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {gif.string(), "use PNG or JPEG assets"},
      {exact.string(), ""},
      {over.string(), "image exceeds 20 MiB"},
      {"photo.png", "image photo.png: image path must be absolute"},
      {"data:image/png;base64,iVBORw0KGgo=", "image data:image/png;base64,iVBORw0KGgo=: image path must be absolute"},
      {(dir_ / "missing.png").string(), "image " + (dir_ / "missing.png").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto bytes = write_deck({json::array({picture(c.path)})});
    EXPECT_EQ(bytes ? std::string() : bytes.error(), c.expected) << c.path;
  }
}

// Two counters are at work: chart parts are numbered through the whole deck, while relationship
// ids follow the element's place on its slide. The chart alone on slide 2 is chart1 with
// tarvoChart2; the one behind a text box on slide 4 is chart2 with tarvoChart3.
TEST_F(PptxPackage, ChartsAreNumberedAcrossTheDeck) {
  const auto bytes = write_deck({json::array({text_box()}), json::array({column_chart()}), json::array({text_box()}),
                                 json::array({text_box(), column_chart()})});
  ASSERT_TRUE(bytes) << bytes.error();
  const Package package = open(*bytes);
  const std::string types = package.part("[Content_Types].xml");
  // The searched text stops before the number, so it counts the overrides of all chart parts.
  EXPECT_EQ(count(types, "<Override PartName=\"/ppt/charts/chart"), 2u);
  EXPECT_EQ(count(types, R"(<Default Extension="xlsx" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"/>)"), 1u);
  EXPECT_NE(package.part("ppt/slides/_rels/slide2.xml.rels").find(R"(Id="tarvoChart2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart" Target="../charts/chart1.xml")"),
            std::string::npos);
  EXPECT_NE(package.part("ppt/slides/_rels/slide4.xml.rels").find(R"(Id="tarvoChart3")"), std::string::npos);
  EXPECT_NE(package.part("ppt/slides/slide4.xml").find(R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="tarvoChart3"/>)"),
            std::string::npos);
  EXPECT_EQ(package.part("ppt/charts/_rels/chart2.xml.rels"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rIdWorkbook\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/package\" "
            "Target=\"../embeddings/chart2.xlsx\"/></Relationships>");
  // A missing part reads as empty, so this also shows that the workbook the relationship targets
  // exists.
  EXPECT_FALSE(package.part("ppt/embeddings/chart2.xlsx").empty());

  // The validation text comes back unchanged, and nothing else.
  EXPECT_EQ(write_deck({json::array({text_box(530)})}).error(),
            "slide 1, element 1: element lies outside canvas or has invalid dimensions (x=40, y=530, width=600, "
            "height=60; canvas 960x540)");
}

TEST_F(PptxPackage, LibreOfficeRendersTheDeckAndOpensItsChartData) {
  const json arrow = {{"type", "shape"}, {"x", 700}, {"y", 40}, {"width", 120}, {"height", 40}, {"shape", "arrow"}, {"fill", "C27C3B"}};
  // The rows need json::array spelled out: a plain brace list of two-string rows would be read as
  // an object with "Region", "North" and "South" as keys.
  const json table = {{"type", "table"}, {"x", 40}, {"y", 150}, {"width", 600}, {"height", 120},
                      {"rows", json::array({json::array({"Region", "Sales"}), json::array({"North", "12"}), json::array({"South", "9"})})}, {"size", 14}};
  const auto bytes = write_deck({json::array({text_box(), picture(png_), picture(png_, 400), arrow}),
                                 json::array({text_box(), table}), json::array({text_box(), column_chart(), arrow})});
  ASSERT_TRUE(bytes) << bytes.error();
  write(dir_ / "deck.pptx", *bytes);
  // The profile lies inside the test's folder because convert makes the profile's parent
  // LibreOffice's home.
  const fs::path profile = dir_ / "profile";
  // An ASSERT inside convert only leaves convert. The wrapper ends the test as well, which would
  // otherwise go on to a PDF that was never made.
  ASSERT_NO_FATAL_FAILURE(convert(dir_ / "deck.pptx", "pdf", dir_.path(), profile));
  auto info = platform::run_child_process(
      {"/usr/bin/pdfinfo", {(dir_ / "deck.pdf").string()}, platform::child_environment({}), 30s});
  ASSERT_TRUE(info && info->succeeded());
  // The blanks are pdfinfo's own column padding, and the closing line feed keeps a longer number
  // that starts with 3 from matching.
  EXPECT_NE(info->stdout_bytes.find("Pages:           3\n"), std::string::npos) << info->stdout_bytes;

  // The workbook is opened on its own, apart from the deck, so its cells are checked and not just
  // its presence.
  write(dir_ / "chart1.xlsx", open(*bytes).part("ppt/embeddings/chart1.xlsx"));
  ASSERT_NO_FATAL_FAILURE(convert(dir_ / "chart1.xlsx", "csv", dir_.path(), profile));
  const std::string csv = tarvo::testing::read_file(dir_ / "chart1.csv");
  EXPECT_TRUE(csv.starts_with("Category,2025\nQ1,1.5\n")) << csv;
}

// The pixels of a binary PPM (P6, maxval 255) as six-digit colours.
std::vector<std::string> ppm_colors(const std::string& ppm) {
  std::vector<std::string> colors;
  std::size_t at = 0;
  // Skips white space, returns the text up to the next white space and leaves the position on that
  // separator.
  const auto field = [&] {
    while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    const std::size_t start = at;
    while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    return ppm.substr(start, at - start);
  };
  if (field() != "P6") return colors;
  // The two reads may run in either order, which does not matter for a product of width and
  // height.
  const std::size_t pixels = std::stoul(field()) * std::stoul(field());
  if (field() != "255") return colors;
  // Exactly one separator follows the header. Skipping more would swallow pixels, since a colour
  // byte can have the value of a blank.
  ++at;
  // A file cut short gives only its complete pixels; a header of another kind gives an empty list,
  // which the caller asserts against.
  for (std::size_t i = 0; i < pixels && at + 2 < ppm.size(); ++i, at += 3) {
    colors.push_back(fmt::format("{:02X}{:02X}{:02X}", static_cast<unsigned char>(ppm[at]),
                                 static_cast<unsigned char>(ppm[at + 1]), static_cast<unsigned char>(ppm[at + 2])));
  }
  return colors;
}

// Text and tables with no colour of their own on a light, a dark and a
// mid-grey slide (where neither theme colour reads): the rendered glyphs
// stand out from the page as WCAG asks of body text.
TEST_F(PptxPackage, DefaultTextColoursStandOutFromTheSlideBackground) {
  // The greys are close calls: on 777777 white text reaches a contrast of about 4.48 and just
  // misses the limit, while black reaches about 4.69.
  for (const char* background : {"FFFFFF", "F4F1E8", "111315", "808080", "777777"}) {
    SCOPED_TRACE(background);
    const json words = {{"type", "text"}, {"x", 40}, {"y", 40}, {"width", 880}, {"height", 200},
                        {"text", "Readable words"}, {"size", 72}, {"bold", true}};
    // Both fills repeat the slide's colour, so cell text is measured against the page colour as
    // well and not against the default table fills.
    const json table = {{"type", "table"}, {"x", 40}, {"y", 300}, {"width", 600}, {"height", 120},
                        {"rows", json::array({json::array({"Region", "Sales"}), json::array({"North", "12"})})},
                        {"size", 28}, {"header_fill", background}, {"body_fill", background}};
    const auto bytes = write_deck({json::array({words, table})}, {{"background", background}});
    ASSERT_TRUE(bytes) << bytes.error();
    // A new folder for each background keeps a page rendered in an earlier pass from being read
    // again.
    TempDir dir;
    write(dir / "deck.pptx", *bytes);
    ASSERT_NO_FATAL_FAILURE(convert(dir / "deck.pptx", "pdf", dir.path(), dir / "profile"));
    // At 40 dots per inch the page is about 533 x 300 pixels, enough for the large type used here.
    // With -singlefile the output is page.ppm, without a page number.
    auto page = platform::run_child_process({"/usr/bin/pdftoppm",
                                             {"-r", "40", "-singlefile", (dir / "deck.pdf").string(),
                                              (dir / "page").string()},
                                             platform::child_environment({}), 60s});
    ASSERT_TRUE(page && page->succeeded());
    const std::vector<std::string> colors = ppm_colors(tarvo::testing::read_file(dir / "page.ppm"));
    ASSERT_FALSE(colors.empty());
    // the page's own colour is its commonest; the glyphs' solid middles are
    // the pixels that differ from it most
    std::map<std::string, std::size_t> counts;
    for (const std::string& color : colors) ++counts[color];
    const std::string page_color =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    // 1 is the contrast of a colour with itself, the lowest there is.
    double best = 1;
    for (const auto& [color, count] : counts) {
      // Shades on fewer than 20 pixels are left out, so a few stray pixels cannot carry the
      // result.
      if (count >= 20) best = std::max(best, contrast_ratio(color, page_color));
    }
    EXPECT_GE(best, 4.5) << page_color;
  }
}

}  // namespace
}  // namespace tarvo::documents
