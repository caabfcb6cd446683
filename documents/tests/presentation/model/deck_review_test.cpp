/*
 * Builds small decks from JSON, runs deck_audit and deck_composition_summary over them, and checks
 * the findings by their text. The element helpers feed deck_of, which reads the JSON into a deck;
 * with then counts the findings that hold a phrase. Many checks come in pairs, one deck just
 * inside a limit and one just past it, so a changed limit or wording fails at least one of the
 * two.
 */
#include "documents/presentation/model/deck_review.hpp"

#include "documents/tests/images/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json text(double x, double y, double w, double h, std::string body = "Words") {
  return {{"type", "text"}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"text", std::move(body)}};
}

json image(const fs::path& path, double x, double y, double w, double h) {
  return {{"type", "image"}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"path", path.string()}, {"alt", "a"}};
}

// Each entry of `slides` is the element array of one slide, so a lone element must be wrapped in
// json::array. The deck is read but not validated here, so a test may use decks that validation
// would refuse.
PresentationSpec deck_of(const std::vector<json>& slides) {
  json deck = {{"title", "t"}, {"slides", json::array()}};
  for (const json& elements : slides) deck["slides"].push_back({{"elements", elements}});
  return deserialize_presentation_slides(deck).value();
}

// Counts findings, not occurrences: a finding that holds the phrase twice counts once. A count of
// 0 also passes when the wording has changed, so keep a positive check of the same phrase beside
// it.
std::size_t with(const std::vector<std::string>& findings, std::string_view part) {
  return static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(),
                                                [&](const std::string& f) { return f.find(part) != std::string::npos; }));
}

class DeckReview : public ::testing::Test {
 protected:
  // The copy has the same bytes under another path, which lets the reuse test tell matching by
  // content from matching by path.
  void SetUp() override {
    photo_ = dir_ / "photo.png";
    std::ofstream(photo_, std::ios::binary) << testing::write_solid_png(1600, 900, 0x808080FF);
    copy_ = dir_ / "copy.png";
    fs::copy_file(photo_, copy_);
  }
  tarvo::testing::TempDir dir_;
  fs::path photo_;
  fs::path copy_;
};

TEST_F(DeckReview, DeckLevelFindings) {
  const json plain = json::array({text(40, 40, 400, 60)});
  EXPECT_EQ(with(deck_audit(deck_of({plain, plain})), "No sourced images"), 0u);
  const auto three = deck_audit(deck_of({plain, plain, plain}));
  ASSERT_FALSE(three.empty());
  EXPECT_TRUE(three.front().starts_with("No sourced images in this deck."));
  // Three text-led slides are not enough; three of four are.
  EXPECT_EQ(with(three, "three quarters"), 0u);
  const json pictured = json::array({image(photo_, 0, 0, 960, 540)});
  EXPECT_EQ(with(deck_audit(deck_of({pictured, plain, plain, plain})), "three quarters"), 1u);
  // 12% of the canvas exactly is not a token cover; a little less is.
  EXPECT_EQ(with(deck_audit(deck_of({json::array({image(photo_, 100, 100, 288, 216)})})), "Cover imagery"), 0u);
  // 100 x 100 is 10,000 of the canvas's 960 x 540 = 518,400 square points, about 1.9%; the 288 x
  // 216 picture above is 62,208, exactly 12%.
  EXPECT_EQ(with(deck_audit(deck_of({json::array({image(photo_, 100, 100, 100, 100)})})), "Cover imagery"), 1u);
}

TEST_F(DeckReview, ReusedImagesByContent) {
  const auto slide_with = [&](const fs::path& path) { return json::array({image(path, 0, 0, 960, 540)}); };
  const json none = json::array({text(40, 40, 400, 60)});
  EXPECT_EQ(with(deck_audit(deck_of({slide_with(photo_), slide_with(photo_)})), "reused"), 0u);
  // The first path is used twice and the copy once, so counting by path would never reach three
  // uses. Counted by content they make one group on slides 1, 3 and 6, numbered from one.
  const auto six = deck_audit(deck_of({slide_with(photo_), none, slide_with(copy_), none, none, slide_with(photo_)}));
  ASSERT_EQ(with(six, "The identical image is reused on slides {1, 3, 6}."), 1u);
  EXPECT_EQ(with(six, "reused"), 1u);
  // Two files of one size and other bytes: only the one on three slides.
  std::ofstream(dir_ / "one.png", std::ios::binary) << std::string(64, 'x');
  std::ofstream(dir_ / "two.png", std::ios::binary) << std::string(64, 'y');
  // Both files are 64 bytes long, so grouping by size alone would name all five slides. By
  // content, one.png is on three slides and two.png on two, which is too few. Neither holds a real
  // picture, so the reuse check must work without decoding.
  const auto same_size = deck_audit(deck_of({slide_with(dir_ / "one.png"), slide_with(dir_ / "two.png"),
                                             slide_with(dir_ / "one.png"), slide_with(dir_ / "two.png"),
                                             slide_with(dir_ / "one.png")}));
  EXPECT_EQ(with(same_size, "The identical image is reused on slides {1, 3, 5}."), 1u);
  EXPECT_EQ(with(same_size, "reused"), 1u);
}

TEST_F(DeckReview, PictureQualityAndLayout) {
  // 1600 pixels over 960 points is 120 ppi; over 200 points is plenty.
  json cropped = image(photo_, 100, 100, 400, 100);
  cropped["crop"] = {{"left", 0.25}, {"right", 0.25}};
  // tiny.png is never written, so the audit has to get past a picture it cannot open and still
  // judge the next one. The crop leaves 800 x 900 pixels, taller than wide, for a box four times
  // as wide as high.
  const auto soft = deck_audit(deck_of({json::array({image(dir_ / "tiny.png", 0, 0, 10, 10), cropped})}));
  EXPECT_EQ(with(soft, "explicit crop viewport has a different aspect ratio"), 1u);
  std::ofstream(dir_ / "small.png", std::ios::binary) << testing::write_solid_png(100, 100, 0xFFFFFFFF);
  // 300 points are 300 / 72 = 4.17 inches, and 100 pixels over that give 24 ppi.
  const auto small = deck_audit(deck_of({json::array({image(dir_ / "small.png", 100, 100, 300, 300)})}));
  EXPECT_EQ(with(small, "Slide 1, image 1: effective resolution approximately 24 ppi."), 1u);

  const json dense = json::array({text(40, 40, 800, 400, std::string(701, 'a'))});
  const auto findings = deck_audit(deck_of({dense}));
  EXPECT_EQ(findings.back(),
            "Slide 1 contains 701 text characters. Check density at presentation size; move supporting detail to notes "
            "or split the slide before reducing font size.");
  EXPECT_EQ(with(deck_audit(deck_of({json::array({text(40, 40, 800, 400, std::string(700, 'a'))})})), "text characters"), 0u);

  // The margin limit is 24 points: a left edge at exactly 24 passes and 23.9 is reported.
  const auto edges = deck_audit(deck_of({json::array({text(24, 40, 400, 60), text(23.9, 200, 400, 60)})}));
  EXPECT_EQ(with(edges, "close to the canvas edge"), 1u);
  EXPECT_EQ(with(edges, "content element 2 is close"), 1u);

  // Boxes 1 and 2 share a strip 440 - 438 = 2 points wide, which is let through. Boxes 1 and 3
  // share 100 - 97 = 3 points of height, which is reported.
  const auto overlaps = deck_audit(deck_of({json::array({text(40, 40, 400, 60), text(438, 40, 400, 60),
                                                         text(40, 97, 400, 60)})}));
  EXPECT_EQ(with(overlaps, "content boxes overlap"), 1u);
  EXPECT_EQ(with(overlaps, "Slide 1, elements 1 and 3: content boxes overlap by 400.0 × 3.0pt."), 1u);

  // "Growth " fills 149.6 of 160 points at 40 points; "up" (40 points) wraps alone.
  json heading = text(40, 40, 160, 120, "Growth up");
  heading["size"] = 40;
  EXPECT_EQ(with(deck_audit(deck_of({json::array({heading})})), "final one- or two-character fragment"), 0u);
  heading["bold"] = true;
  EXPECT_EQ(with(deck_audit(deck_of({json::array({heading})})),
                 "Slide 1, heading/diagram label 1 may wrap a final one- or two-character fragment"),
            1u);
  // With the line break written into the text, the short last line is no longer the result of
  // wrapping, so nothing is reported.
  heading["text"] = "Growth\nup";
  EXPECT_EQ(with(deck_audit(deck_of({json::array({heading})})), "final one- or two-character fragment"), 0u);

  // The text spans 400 to 800 and the picture ends at 480, so 80 of its 400 points, 20%, lie over
  // the picture.
  const auto over_image = deck_audit(deck_of({json::array({image(photo_, 0, 0, 480, 540), text(400, 40, 400, 60)})}));
  EXPECT_EQ(with(over_image, "Slide 1, text 2 crosses the boundary of image 1 (20% overlap)."), 1u);
}

TEST_F(DeckReview, CompositionSummary) {
  const json chart = {{"type", "chart"}, {"x", 40}, {"y", 40}, {"width", 300}, {"height", 200},
                      {"chart", {{"kind", "bar"}, {"categories", json::array({"a"})}, {"series", json::array({{{"name", "s"}, {"values", json::array({1})}}})}}}};
  const json shape = {{"type", "shape"}, {"x", 40}, {"y", 40}, {"width", 30}, {"height", 20}, {"shape", "rect"}, {"fill", "FFFFFF"}};
  // Two shapes alone still count as text-led, while four make a diagram. The middle slide is
  // image-led although it also holds a chart.
  const json summary = deck_composition_summary(
      deck_of({json::array({shape, shape}), json::array({chart, image(photo_, 0, 0, 480, 432)}),
               json::array({shape, shape, shape, shape, text(40, 40, 100, 100, "h\u00e9")})}));
  EXPECT_EQ(summary.at("review_required"), kReviewRequired);
  const json& slides = summary.at("slides");
  EXPECT_EQ(slides[0].at("composition"), "text_led");
  EXPECT_EQ(slides[1].at("composition"), "image_led");
  EXPECT_EQ(slides[1].at("native_charts"), 1);
  // 480 x 432 is 207,360 of 518,400 square points.
  EXPECT_DOUBLE_EQ(slides[1].at("image_area_fraction").get<double>(), 0.4);
  EXPECT_EQ(slides[1].at("image_paths"), json::array({photo_.string()}));
  EXPECT_EQ(slides[2].at("composition"), "native_diagram_or_cards");
  // The accented letter takes two bytes in UTF-8, so a count of bytes would give 3 here.
  EXPECT_EQ(slides[2].at("visible_text_characters"), 2);
  EXPECT_EQ(slides[2].at("slide"), 3);
}

}  // namespace
}  // namespace tarvo::documents
