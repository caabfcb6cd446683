// A package this system did not author: a flat ODP the test writes,
// converted to PPTX by this machine's LibreOffice, then inventoried and
// edited in place; the edited package is rendered again by LibreOffice.
// Objects are found by kind and alternative text, never by the ids the
// converter happens to give them.

#include "common/text/base64.hpp"
#include "documents/presentation/package/object_edits.hpp"
#include "documents/presentation/package/object_inventory.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "documents/tests/presentation/package/package_fixture.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The picture is embedded as base64 inside the XML, so the single file is all the converter needs.
// The first page has a text frame, a rectangle, a described picture and a group of two ellipses;
// the second has one text frame.
std::string flat_odp() {
  const std::string png = common::base64_encode(testing::write_solid_png(32, 32, 0xFF0000FF));
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
<draw:page draw:name="One">
<draw:frame svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="3cm"><draw:text-box><text:p>Hello &amp; world</text:p><text:p>Second</text:p></draw:text-box></draw:frame>
<draw:rect svg:x="2cm" svg:y="6cm" svg:width="4cm" svg:height="2cm"><text:p>Box</text:p></draw:rect>
<draw:frame svg:x="8cm" svg:y="6cm" svg:width="3cm" svg:height="3cm"><draw:image><office:binary-data>)" +
         png + R"(</office:binary-data></draw:image><svg:desc>A red square</svg:desc></draw:frame>
<draw:g><draw:ellipse svg:x="14cm" svg:y="6cm" svg:width="2cm" svg:height="2cm"/><draw:ellipse svg:x="17cm" svg:y="6cm" svg:width="2cm" svg:height="2cm"/></draw:g>
</draw:page>
<draw:page draw:name="Two">
<draw:frame svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="3cm"><draw:text-box><text:p>Page two</text:p></draw:text-box></draw:frame>
</draw:page>
</office:presentation></office:body></office:document>
)";
}

// Returns the first match in inventory order, and an empty alt matches any object of the kind. The
// pointer leads into the given JSON, so that value must outlive it; null means that nothing
// matched.
const json* find_object(const json& objects, std::string_view kind, std::string_view alt = "") {
  for (const json& entry : objects) {
    if (entry["kind"] == kind && (alt.empty() || entry["alt"] == alt)) return &entry;
  }
  return nullptr;
}

TEST(LibreOfficePackage, ConvertedDeckIsInventoriedAndEditedInPlace) {
  tarvo::testing::TempDir dir;
  // The conversions use a profile inside the temporary directory, so they do not depend on the
  // settings of the user who runs the test.
  const fs::path profile = dir / "home" / "profile";
  fs::create_directories(profile);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the converter opens it.
  std::ofstream(dir / "deck.fodp") << flat_odp();
  ASSERT_NO_FATAL_FAILURE(testing::convert(dir / "deck.fodp", "pptx", dir.path(), profile));
  const fs::path deck = dir / "deck.pptx";

  // No part is named, so objects of both slides are listed; a limit of 100 puts the seven of them
  // on one page.
  auto inventory = pptx_objects_read(deck.string(), std::nullopt, 0, 100);
  ASSERT_TRUE(inventory) << inventory.error();
  const json& objects = (*inventory)["objects"];
  std::vector<std::string> kinds;
  for (const json& entry : objects) kinds.push_back(entry["kind"]);
  // The members of a group come before the group itself: entries 3 and 4 are the ellipses and
  // entry 5 is their group. The last shape is the text frame of the second slide.
  EXPECT_EQ(kinds, (std::vector<std::string>{"shape", "shape", "picture", "shape", "shape", "group", "shape"}))
      << objects;
  EXPECT_EQ((*inventory)["total_objects"], 7);
  ASSERT_EQ(objects.size(), 7u);
  EXPECT_EQ(objects[3]["parent_id"], objects[5]["object_id"]);
  EXPECT_EQ(objects[4]["parent_id"], objects[5]["object_id"]);
  EXPECT_EQ(objects[5]["parent_id"], nullptr);
  EXPECT_EQ(objects[0]["text"], "Hello & world\nSecond");
  // 2cm are 720000 EMU, and 12700 EMU make one point: 720000 / 12700 = 56.69.
  EXPECT_EQ(objects[0]["frame"]["x"], 56.69291338582677);
  const json* picture = find_object(objects, "picture", "A red square");
  ASSERT_NE(picture, nullptr) << objects;
  EXPECT_EQ((*picture)["crop"], nullptr);
  auto sum = platform::run_child_process(
      {"/usr/bin/sha256sum", {deck.string()}, platform::child_environment({}), std::chrono::seconds(60)});
  ASSERT_TRUE(sum && sum->succeeded());
  // The sum is taken by a separate program, so the fingerprint is shown to be the plain SHA-256 of
  // the file. The first 64 characters of the output are the hex digest; the file name follows.
  EXPECT_EQ((*inventory)["fingerprint"], sum->stdout_bytes.substr(0, 64));

  const std::string fingerprint = (*inventory)["fingerprint"];
  const std::string part = objects[0]["part"];
  // The unpacked parts are kept from before any edit, as the base for the expected package.
  const testing::PackageParts original = testing::read_package(deck);

  // Moving the text box changes its offset tag and nothing else.
  ObjectEdit moved;
  moved.part = part;
  moved.object_id = objects[0]["object_id"].get<std::string>();
  moved.x = 100;
  auto edited = apply_pptx_object_edits(deck.string(), (dir / "moved.pptx").string(), false, fingerprint, {moved});
  ASSERT_TRUE(edited) << edited.error();
  testing::PackageParts expected = original;
  std::string& slide = expected[part];
  // The search for the offset starts at the object's id, because an equal offset tag may belong to
  // an earlier object. The length 17 is that of the text being replaced, up to the closing quote
  // of x.
  const std::size_t id_at = slide.find("id=\"" + moved.object_id + "\"");
  const std::size_t off_at = slide.find("<a:off x=\"720000\"", id_at);
  ASSERT_NE(off_at, std::string::npos) << slide;
  // 100 points are 100 * 12700 = 1270000 EMU.
  slide.replace(off_at, 17, "<a:off x=\"1270000\"");
  // Comparing whole packages, not just the slide, also catches a part that was added, lost or
  // altered by the rewrite.
  EXPECT_EQ(testing::read_package(dir / "moved.pptx"), expected);

  // Cropping the picture adds a source rectangle right after its blip.
  ObjectEdit cropped;
  cropped.part = (*picture)["part"].get<std::string>();
  cropped.object_id = (*picture)["object_id"].get<std::string>();
  cropped.crop = ImageCrop{.left = 0.25};
  // The first edit went to a separate file, so the source still has its old content and the same
  // fingerprint is accepted again.
  auto crop_result =
      apply_pptx_object_edits(deck.string(), (dir / "cropped.pptx").string(), false, fingerprint, {cropped});
  ASSERT_TRUE(crop_result) << crop_result.error();
  const std::string cropped_slide = testing::read_package(dir / "cropped.pptx").at(cropped.part);
  // Crop edges are written in units of 1/100000, so 0.25 becomes 25000. The inserted tag declares
  // its own namespace, and the three edges that were not set are written as 0.
  EXPECT_NE(cropped_slide.find("</a:blip><a:srcRect xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                               "l=\"25000\" t=\"0\" r=\"0\" b=\"0\"/>"),
            std::string::npos)
      << cropped_slide;
  auto again = pptx_objects_read((dir / "cropped.pptx").string(), std::nullopt, 0, 100);
  ASSERT_TRUE(again) << again.error();
  // Reading the crop back gives 0.25 again, so inventory and edit use the same scale.
  EXPECT_EQ((*find_object((*again)["objects"], "picture"))["crop"]["left"], 0.25);

  ASSERT_NO_FATAL_FAILURE(testing::convert(dir / "cropped.pptx", "pdf", dir.path(), profile));
  const std::string text = testing::pdf_text(dir / "cropped.pdf");
  // The extracted text has a form feed at the end of each page, so two of them mean that both
  // slides were drawn.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2) << text;
  EXPECT_NE(text.find("Hello & world"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvo::documents
