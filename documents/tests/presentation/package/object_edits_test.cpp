// Object edits and the inventory on packages the tests write: the exact
// bytes each edit writes into its tag, the checks that refuse a request
// with nothing written, paging and slide order of the inventory, and the
// hostile packages (an inflation bomb, a signed package, a killed write).

#include "documents/files/file_fingerprint.hpp"
#include "documents/office_text/office_package.hpp"
#include "documents/presentation/package/object_edits.hpp"
#include "documents/presentation/package/object_inventory.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/presentation/package/package_fixture.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/write_in_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PackageParts;

// Each object covers one case: 2 is a plain shape, 3 a picture without a crop, 4 a picture that
// has only two crop edges, 5 a connector, and 6 a shape with empty properties and so no transform
// of its own.
const std::string kSlide1 = testing::slide_xml(
    testing::text_shape("2", "Title") + testing::picture("3") + testing::picture("4", "<a:srcRect l=\"1\" b=\"4\"/>") +
    testing::connector("5") + "<p:sp><p:nvSpPr><p:cNvPr id=\"6\" name=\"Inherited\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>"
    "<p:spPr/></p:sp>");

// Slide 3 holds two shapes with the id 4, for the refusal of an ambiguous id. Slide 10 sorts
// before slide 2 by name but after it by number, which tells the two orders apart. Each call
// returns a fresh map, so a test can turn it into the expected package.
PackageParts deck_parts() {
  return {{"[Content_Types].xml", "<Types/>"},
          {"ppt/presentation.xml", "<p:presentation/>"},
          {"ppt/slides/slide1.xml", kSlide1},
          {"ppt/slides/slide2.xml", testing::slide_xml(testing::text_shape("2", "Two"))},
          {"ppt/slides/slide10.xml", testing::slide_xml(testing::text_shape("2", "Ten"))},
          {"ppt/slides/slide3.xml", testing::slide_xml(testing::text_shape("4", "a") + testing::text_shape("4", "b"))},
          {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"}};
}

// Gives each test its own temporary directory with a written source package and the fingerprint
// that an edit request must present. A test that writes other bytes to source_ has to compute the
// fingerprint anew.
class ObjectEditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::write_package(source_, deck_parts()));
    // The fingerprint is taken from the finished file, so it has to come after the write.
    fingerprint_ = file_content_fingerprint(source_).value();
  }

  // The edit names an object but changes nothing yet. Sent like this it would be refused, so
  // callers set at least one field.
  ObjectEdit edit(std::string object_id, std::string part = "ppt/slides/slide1.xml") {
    ObjectEdit e;
    e.part = std::move(part);
    e.object_id = std::move(object_id);
    return e;
  }

  // Overwrite is off, so the destination must not exist when this is called.
  tl::expected<json, std::string> apply(const std::vector<ObjectEdit>& edits, const fs::path& destination) {
    return apply_pptx_object_edits(source_.string(), destination.string(), false, fingerprint_, edits);
  }

  // The directory is declared before the two paths because members are initialised in this order
  // and both paths are built from it.
  tarvo::testing::TempDir dir_;
  fs::path source_ = dir_ / "deck.pptx";
  fs::path out_ = dir_ / "out.pptx";
  std::string fingerprint_;
};

TEST_F(ObjectEditsTest, EachFieldChangesOnlyItsAttribute) {
  // The edges add up to just under 1, which is still allowed. They also show the rounding:
  // 33333.34 becomes 33333 and 66666.65 becomes 66666, not 66667, so fractions are cut off.
  ImageCrop third{.left = 0.3333334, .right = 0.6666665};
  struct Case {
    std::string name;
    ObjectEdit edit;
    std::string before;  // the bytes of slide 1 the edit replaces
    std::string after;
  };
  // Takes the change as a function, so that a row of the table can name the object and set its one
  // field in a single expression.
  auto with = [&](std::string id, auto set) {
    ObjectEdit e = edit(std::move(id));
    set(e);
    return e;
  };
  // Points are multiplied by 12700, so 10.5 gives 133350, and degrees by 60000, so -90 gives
  // -5400000. Rotation 360 is kept as 21600000 and not reduced to 0. When picture 4 is cropped,
  // its existing attributes keep their places and the missing ones are added behind them.
  const std::vector<Case> cases = {
      {"x 100", with("2", [](ObjectEdit& e) { e.x = 100; }), "<a:off x=\"0\" y=\"0\"/>", "<a:off x=\"1270000\" y=\"0\"/>"},
      {"x 10.5", with("2", [](ObjectEdit& e) { e.x = 10.5; }), "<a:off x=\"0\"", "<a:off x=\"133350\""},
      {"x -0.0", with("2", [](ObjectEdit& e) { e.x = -0.0; }), "<a:off x=\"0\"", "<a:off x=\"-0\""},
      {"rotation 360", with("2", [](ObjectEdit& e) { e.rotation = 360; }), "<a:xfrm>", "<a:xfrm rot=\"21600000\">"},
      {"rotation -90", with("2", [](ObjectEdit& e) { e.rotation = -90; }), "<a:xfrm>", "<a:xfrm rot=\"-5400000\">"},
      {"width 0 on a connector", with("5", [](ObjectEdit& e) { e.width = 0; }), "cx=\"12700\" cy=\"0\"",
       "cx=\"0\" cy=\"0\""},
      {"alt escaped", with("3", [](ObjectEdit& e) { e.alt = "A & \"B\" <c>"; }), "descr=\"old\"",
       "descr=\"A &amp; &quot;B&quot; &lt;c&gt;\""},
      {"alt on inherited geometry", with("6", [](ObjectEdit& e) { e.alt = ""; }), "name=\"Inherited\"/>",
       "name=\"Inherited\" descr=\"\"/>"},
      {"crop inserted after the blip", with("3", [](ObjectEdit& e) { e.crop = ImageCrop{.left = 0.25}; }),
       "</a:blip><a:stretch/>",
       "</a:blip><a:srcRect xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" l=\"25000\" t=\"0\" "
       "r=\"0\" b=\"0\"/><a:stretch/>"},
      {"crop of zero edges is explicit", with("3", [](ObjectEdit& e) { e.crop = ImageCrop{}; }), "</a:blip>",
       "</a:blip><a:srcRect xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" l=\"0\" t=\"0\" r=\"0\" "
       "b=\"0\"/>"},
      {"crop replaces the existing edges", with("4", [&](ObjectEdit& e) { e.crop = third; }),
       "<a:srcRect l=\"1\" b=\"4\"/>", "<a:srcRect l=\"33333\" b=\"0\" r=\"66666\" t=\"0\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The previous case left its output here, and apply() refuses an existing destination. The
    // error code overload is used because the file does not exist yet in the first round.
    fs::remove(out_, ignored);
    auto result = apply({c.edit}, out_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["modified_parts"], json::array({"ppt/slides/slide1.xml"}));
    EXPECT_EQ((*result)["edited_objects"], 1);
    const PackageParts written = testing::read_package(out_);
    PackageParts expected = deck_parts();
    std::string& slide = expected["ppt/slides/slide1.xml"];
    // Several objects contain the same bytes, such as an offset of 0, so the search starts at the
    // id of the edited object. The first match after it is the one the edit must change.
    const auto at = slide.find(c.before, slide.find("id=\"" + c.edit.object_id + "\""));
    ASSERT_NE(at, std::string::npos);
    slide.replace(at, c.before.size(), c.after);
    // The whole package is compared, so a change to another object or another part fails the case
    // too.
    EXPECT_EQ(written, expected);
  }
}

TEST_F(ObjectEditsTest, RefusedRequestsWriteNothing) {
  // The 101 edits are also duplicates of each other. The expected error is the one about the
  // count, so the count is checked before the duplicates.
  std::vector<ObjectEdit> hundred_and_one(101, edit("2"));
  // Like the helper of the previous test, but returns a list of one edit and lets the caller
  // choose the part.
  auto with = [&](std::string id, auto set, std::string part = "ppt/slides/slide1.xml") {
    ObjectEdit e = edit(std::move(id), std::move(part));
    set(e);
    return std::vector<ObjectEdit>{e};
  };
  auto x = [](ObjectEdit& e) { e.x = 1; };
  // Most cases differ only in their edits, so the fingerprint and the destination have defaults;
  // an empty fingerprint stands for the right one.
  struct Case {
    std::string name;
    std::vector<ObjectEdit> edits;
    std::string error;
    std::string fingerprint = "";  // the given one when empty
    std::string destination = "out.pptx";
  };
  // The same digest in capital letters is treated as stale, so fingerprints are compared as exact
  // text.
  std::string upper = fingerprint_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Some cases sit right on a limit: crop edges 0.6 and 0.4 add up to exactly 1 and are refused,
  // and 101 edits are one too many. The id 02 does not match object 2, because ids are compared as
  // text. A zero width is refused for a picture, although the connector in the previous test may
  // have it.
  const std::vector<Case> cases = {
      {"no edits", {}, "Use matching .pptx paths and 1..100 object edits"},
      {"101 edits", hundred_and_one, "Use matching .pptx paths and 1..100 object edits"},
      {"ppt destination", with("2", x), "Use matching .pptx paths and 1..100 object edits", "", "out.ppt"},
      {"upper-case fingerprint", with("2", x),
       "Source fingerprint is stale; inspect_presentation again. No document was written", upper},
      {"not a slide part", with("2", x, "ppt/slideLayouts/slideLayout1.xml"),
       "Object edit must name an existing slide XML part"},
      {"missing slide part", with("2", x, "ppt/slides/slide9.xml"), "Object edit must name an existing slide XML part"},
      {"duplicate", {edit("2"), edit("2")}, "Duplicate object edit; combine its fields in one item"},
      {"negative width", with("2", [](ObjectEdit& e) { e.width = -1; }),
       "Use finite point coordinates within +/-100000, nonnegative extents and rotation within +/-360 degrees"},
      {"rotation 360.5", with("2", [](ObjectEdit& e) { e.rotation = 360.5; }),
       "Use finite point coordinates within +/-100000, nonnegative extents and rotation within +/-360 degrees"},
      {"alt with a line break", with("2", [](ObjectEdit& e) { e.alt = "a\nb"; }),
       "Alt text must be <=4000 bytes with no control characters"},
      {"crop edges over 1", with("3", [](ObjectEdit& e) { e.crop = ImageCrop{.left = 0.6, .right = 0.4}; }),
       "image crop edges must be finite fractions 0 <= edge < 1; opposite edges must sum to less than 1"},
      {"two objects with id 4", with("4", x, "ppt/slides/slide3.xml"),
       "ppt/slides/slide3.xml: object_id 4 matched 2 objects; no document was written"},
      {"leading zero", with("02", x), "ppt/slides/slide1.xml: object_id 02 matched 0 objects; no document was written"},
      {"width 0 on a picture", with("3", [](ObjectEdit& e) { e.width = 0; }), "Only connectors may have a zero extent"},
      {"crop on a shape", with("2", [](ObjectEdit& e) { e.crop = ImageCrop{}; }),
       "crop is only supported on picture objects"},
      {"inherited geometry", with("6", x), "Object has no explicit transform; inherited geometry cannot be guessed"},
      {"nothing to change", with("2", [](ObjectEdit&) {}), "Each object edit must change at least one supported field"},
      // Slide 10 is patched before slide 2 (name order); slide 2 then fails.
      {"a later part fails", {with("2", x, "ppt/slides/slide10.xml")[0], with("9", x, "ppt/slides/slide2.xml")[0]},
       "ppt/slides/slide2.xml: object_id 9 matched 0 objects; no document was written"},
      {"existing destination without overwrite", with("2", x), std::string(kRevisionTargetExists), "", "deck.pptx"},
  };
  // The bytes are read once before the loop, so a change made to the source by any case would show
  // up in that case and in those after it.
  const std::string source_bytes = tarvo::testing::read_file(source_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path destination = dir_ / c.destination;
    auto result = apply_pptx_object_edits(source_.string(), destination.string(), false,
                                          c.fingerprint.empty() ? fingerprint_ : c.fingerprint, c.edits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(tarvo::testing::read_file(source_), source_bytes);
    // The last case uses the source itself as its destination. That file must exist, and its bytes
    // were compared just above, so only the other destinations are checked for absence.
    if (destination != source_) {
      EXPECT_FALSE(fs::exists(destination));
    }
  }
}

TEST_F(ObjectEditsTest, OverwriteTrueReplacesTheDestinationWithOnlyThePatchedSlides) {
  ObjectEdit ten = edit("2", "ppt/slides/slide10.xml");
  ten.y = 1;
  ObjectEdit two = edit("2", "ppt/slides/slide2.xml");
  two.alt = "x";
  // Source and destination are the same file, so the package is read and replaced in one call. The
  // edits are given with slide 2 first, although slide 10 is reported first.
  auto result = apply_pptx_object_edits(source_.string(), source_.string(), true, fingerprint_, {two, ten});
  ASSERT_TRUE(result) << result.error();
  // The modified parts are listed in name order, where "slide10" comes before "slide2", and not in
  // the order of the request.
  EXPECT_EQ((*result)["modified_parts"], json::array({"ppt/slides/slide10.xml", "ppt/slides/slide2.xml"}));
  // The reported size is that of the new file, since the source path now holds the result.
  EXPECT_EQ((*result)["bytes"], fs::file_size(source_));
  EXPECT_EQ((*result)["review_required"], kObjectEditsReview);
  const PackageParts written = testing::read_package(source_);
  // Slide 1 was not named by an edit and must come through the rewrite byte for byte.
  EXPECT_EQ(written.at("ppt/slides/slide1.xml"), kSlide1);
  EXPECT_NE(written.at("ppt/slides/slide2.xml").find("descr=\"x\""), std::string::npos);
}

TEST_F(ObjectEditsTest, RefusesSignedPackagesAndInflationBombs) {
  PackageParts signed_parts = deck_parts();
  // A single part under _xmlsignatures is enough for the package to count as signed. An edit would
  // change bytes that such a signature covers, so the request is refused.
  signed_parts["_xmlsignatures/sig1.xml"] = "<Signature/>";
  ASSERT_NO_FATAL_FAILURE(testing::write_package(source_, signed_parts));
  ObjectEdit moved = edit("2");
  moved.x = 1;
  auto signed_result = apply_pptx_object_edits(source_.string(), out_.string(), false,
                                               file_content_fingerprint(source_).value(), {moved});
  ASSERT_FALSE(signed_result);
  EXPECT_EQ(signed_result.error(), kSignedPackage);
  EXPECT_FALSE(fs::exists(out_));

  // A slide that claims 1 KiB and would inflate to 1 GiB: the read stops
  // at the part limit, so memory stays far below what the part holds.
  std::string bomb;
  // One MiB of spaces is compressed once, and the small result is repeated 1024 times to describe
  // 1 GiB. The test therefore never holds the expanded data, which would spoil the memory
  // measurement.
  const std::string chunk = extract::testing::raw_deflate(std::string(1 << 20, ' '), false);
  for (int i = 0; i < 1024; ++i) bomb += chunk;
  bomb += extract::testing::deflate_end();
  // The claimed size of 1024 bytes is far below the real one, so a reader that trusted the entry's
  // header would not notice the excess. The limit has to be applied to the bytes as they come out.
  std::ofstream(source_, std::ios::binary) << extract::testing::build_zip(
      {extract::testing::ZipPart("ppt/slides/slide1.xml", "").with_raw_deflate(bomb).with_claimed_size(1024)});
  // The peak is reset after the package has been built, so that only the memory used by the edit
  // call is counted.
  ASSERT_TRUE(assistant::testing::reset_peak());
  const auto before = assistant::testing::status_kib("VmRSS");
  auto bombed = apply_pptx_object_edits(source_.string(), out_.string(), false,
                                        file_content_fingerprint(source_).value(), {moved});
  const auto growth = assistant::testing::peak_growth_kib(before);
  ASSERT_FALSE(bombed);
  EXPECT_EQ(bombed.error(), "Expanded Office part is too large");
  // 400 * 1024 KiB are 400 MiB, well under the 1 GiB the part would expand to. Inflating it whole
  // before checking the size would exceed this bound.
  EXPECT_LT(growth, 400u * 1024) << "KiB";
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ObjectEditsTest, AKilledRewriteLeavesTheDestinationAsBefore) {
  // Media of noise does not compress, so the rewrite takes long enough to be
  // caught in the middle.
  PackageParts parts = deck_parts();
  // A fixed seed gives the same noise in each run, so the size of the package and the time to
  // write it stay comparable.
  std::mt19937 random(59);
  // Forty parts of 1 MiB make a package of about 40 MiB, as noise cannot be packed smaller.
  for (int i = 0; i < 40; ++i) {
    std::string noise(1 << 20, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    parts["ppt/media/image" + std::to_string(i) + ".bin"] = std::move(noise);
  }
  ASSERT_NO_FATAL_FAILURE(testing::write_package(source_, parts));
  const fs::path folder = dir_ / "out";
  fs::create_directory(folder);
  // The destination gets a folder of its own, apart from the large source package.
  const fs::path destination = folder / "deck.pptx";
  // The destination starts as a small valid package that differs from the source, so old content
  // and a finished rewrite cannot be confused.
  ASSERT_NO_FATAL_FAILURE(testing::write_package(destination, deck_parts()));
  const std::string old_bytes = tarvo::testing::read_file(destination);

  // The edit runs in a separate process because a kill cannot be tried on the test's own process.
  // The arguments are the source, the destination, the fingerprint and the object id, in the order
  // the child reads them.
  tarvo::testing::ChildProcess child({TARVO_OBJECT_EDIT_CHILD, source_.string(), destination.string(),
                                      file_content_fingerprint(source_).value(), "2"});
  char ready = 0;
  // The child sends one byte just before it starts the edit, so time spent on starting the process
  // is not counted as writing time.
  ASSERT_TRUE(child.read_exact(&ready, 1, std::chrono::seconds(120)));
  ASSERT_EQ(ready, 'r');
  // The byte only says that the edit is about to begin. A kill at that moment could come before
  // anything was written and would prove nothing, so the test waits until the write is seen.
  assistant::testing::watch_until_write_starts(destination, old_bytes.size());
  ASSERT_TRUE(child.kill_and_reap());
  // The old package must still be complete. A rewrite that worked directly on the destination
  // would leave it cut short here.
  EXPECT_EQ(tarvo::testing::read_file(destination), old_bytes);
}

TEST(ObjectEditsRecord, ReadsTheNineMembersAndRefusesOthers) {
  auto read = read_object_edits(json::parse(
      R"([{"part":"ppt/slides/slide1.xml","object_id":"4","x":1.5,"y":null,"alt":"a","crop":{"left":0.1}}])"));
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].x, 1.5);
  // A JSON null reads as a field that was not given, so y stays unchanged by this edit.
  EXPECT_FALSE((*read)[0].y);
  // Only the left edge is given; the other three take the same defaults as a freshly made
  // ImageCrop.
  EXPECT_EQ((*read)[0].crop, (ImageCrop{.left = 0.1}));
  // An unknown name is an error and is not skipped, so a misspelt field cannot turn into an edit
  // that silently does less than asked.
  auto refused = read_object_edits(json::parse(R"([{"part":"p","object_id":"4","z":1}])"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("unknown field `z`"), std::string::npos) << refused.error().text();
  // The object id is missing here, and it is required together with the part.
  EXPECT_FALSE(read_object_edits(json::parse(R"([{"part":"p"}])")));
}

TEST(ObjectInventory, PagesObjectsInSlideOrder) {
  tarvo::testing::TempDir dir;
  std::string twelve;
  // Despite its name the string holds six shapes, with the ids 1 to 6. The total of 15 below is
  // six on slide 2, three on slide 3 and six on slide 10.
  for (int i = 1; i <= 6; ++i) twelve += testing::text_shape(std::to_string(i), "t");
  // One character more than the 600 that the inventory returns; the second shape of slide 3 has
  // exactly 600 and marks the other side of the limit.
  const std::string long_text(601, 'x');
  // slide.xml and slides.xml lie in the slide folder but have no number in their names. They must
  // not be listed, or the total would be 27.
  PackageParts parts = {
      {"ppt/slides/slide10.xml", testing::slide_xml(twelve)},
      {"ppt/slides/slide2.xml", testing::slide_xml(twelve)},
      {"ppt/slides/slide.xml", testing::slide_xml(twelve)},
      {"ppt/slides/slides.xml", testing::slide_xml(twelve)},
      {"ppt/slides/slide3.xml",
       testing::slide_xml(testing::text_shape("1", long_text, "<a:xfrm rot=\"5400000\"><a:off x=\"12700\" y=\"-25400\"/>"
                                                               "<a:ext cx=\"914400\" cy=\"oops\"/></a:xfrm>") +
                          testing::text_shape("2", std::string(600, 'y'), "") + testing::picture("3", "<a:srcRect l=\"10000\"/>"))},
  };
  // The capital letters show that the file extension is accepted in either case.
  const fs::path path = dir / "Deck.PPTX";
  ASSERT_NO_FATAL_FAILURE(testing::write_package(path, parts));

  auto page = [&](std::optional<std::string> part, std::uint64_t offset, std::uint64_t limit) {
    return pptx_objects_read(path.string(), part, offset, limit);
  };
  // Drops the first 16 characters, "ppt/slides/slide", so that an entry reads like "2.xml:6" and a
  // whole page fits in one string.
  auto ids = [](const json& inventory) {
    std::string out;
    for (const json& entry : inventory["objects"]) {
      out += entry["part"].get<std::string>().substr(16) + ":" + entry["object_id"].get<std::string>() + " ";
    }
    return out;
  };
  struct Case {
    std::optional<std::string> part;
    std::uint64_t offset, limit;
    std::string objects;
    json next_offset;
    std::uint64_t total;
  };
  // Offset 5 with limit 5 takes the last object of slide 2, the three of slide 3 and the first of
  // slide 10, and the next page starts at 10. When a page reaches the total, next_offset is null.
  // An offset past the end gives an empty page and no error, and a named part is counted by
  // itself.
  const std::vector<Case> cases = {
      {std::nullopt, 5, 5, "2.xml:6 3.xml:1 3.xml:2 3.xml:3 10.xml:1 ", 10, 15},
      {std::nullopt, 10, 5, "10.xml:2 10.xml:3 10.xml:4 10.xml:5 10.xml:6 ", nullptr, 15},
      {std::nullopt, 50, 5, "", nullptr, 15},
      {"ppt/slides/slide3.xml", 0, 100, "3.xml:1 3.xml:2 3.xml:3 ", nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto inventory = page(c.part, c.offset, c.limit);
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_EQ(ids(*inventory), c.objects);
    EXPECT_EQ((*inventory)["next_offset"], c.next_offset);
    EXPECT_EQ((*inventory)["total_objects"], c.total);
    EXPECT_EQ((*inventory)["offset"], c.offset);
    EXPECT_EQ((*inventory)["fingerprint"], file_content_fingerprint(path).value());
  }

  const json slide3 = page("ppt/slides/slide3.xml", 0, 3).value()["objects"];
  // 12700 EMU are 1 point, so -25400 gives -2 and 914400 gives 72; 5400000 / 60000 is 90 degrees.
  // The height "oops" is not a number and becomes null without spoiling the other values.
  EXPECT_EQ(slide3[0]["frame"], json({{"x", 1.0}, {"y", -2.0}, {"width", 72.0}, {"height", nullptr}, {"rotation", 90.0}}));
  EXPECT_EQ(slide3[0]["text"], std::string(600, 'x'));
  EXPECT_EQ(slide3[0]["text_truncated"], true);
  EXPECT_EQ(slide3[0]["explicit_geometry"], true);
  EXPECT_EQ(slide3[1]["text_truncated"], false);
  // The second shape was written without a transform. Its position and size are null, so they
  // cannot be mistaken for zeros, while the rotation is reported as 0.
  EXPECT_EQ(slide3[1]["explicit_geometry"], false);
  EXPECT_EQ(slide3[1]["frame"], json({{"x", nullptr}, {"y", nullptr}, {"width", nullptr}, {"height", nullptr},
                                      {"rotation", 0.0}}));
  // Only the left edge is in the file, and 10000 / 100000 is 0.1; edges that are absent are
  // reported as 0.
  EXPECT_EQ(slide3[2]["crop"], json({{"left", 0.1}, {"top", 0.0}, {"right", 0.0}, {"bottom", 0.0}}));
  EXPECT_EQ(slide3[2]["alt"], "old");
  EXPECT_EQ(slide3[2]["parent_id"], nullptr);

  struct Refusal {
    std::string path;
    std::optional<std::string> part;
    std::uint64_t limit;
    std::string error;
  };
  // The limits 0 and 101 lie just outside the range. An empty part name is refused as an unknown
  // part and does not mean the whole deck, which is asked for by giving no part. The name ending
  // in .PPTX.bak shows that only the end of the path counts.
  const std::vector<Refusal> refusals = {
      {path.string(), std::nullopt, 0, "Use .pptx and inspection limit 1..100"},
      {path.string(), std::nullopt, 101, "Use .pptx and inspection limit 1..100"},
      {(dir / "deck.ppt").string(), std::nullopt, 20, "Use .pptx and inspection limit 1..100"},
      {(dir / "deck.PPTX.bak").string(), std::nullopt, 20, "Use .pptx and inspection limit 1..100"},
      {path.string(), "ppt/slides/slide4.xml", 20, "part must be an existing slide XML part"},
      {path.string(), "ppt/slideLayouts/slideLayout1.xml", 20, "part must be an existing slide XML part"},
      {path.string(), "", 20, "part must be an existing slide XML part"},
  };
  for (const Refusal& r : refusals) {
    auto refused = pptx_objects_read(r.path, r.part, 0, r.limit);
    ASSERT_FALSE(refused) << r.path;
    EXPECT_EQ(refused.error(), r.error);
  }
}

}  // namespace
}  // namespace tarvo::documents
