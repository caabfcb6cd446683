/*
 * Checks where a picture lands in its frame and how its crop is written into slide XML. Both
 * tables compare finished text: placement flattens a result or its error into one string, and the
 * second test sends each crop through validation and then the XML writer, whatever validation
 * said.
 */
#include "documents/presentation/model/image_fit.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace tarvo::documents {
namespace {

// Gives the placed rectangle, then the crop as left, top, right and bottom fractions, or the error
// text in their place, so one expected column serves success and refusal alike.
std::string placement(const ElementGeometry& frame, double w, double h, std::string_view fit, std::optional<ImageCrop> crop = {}) {
  const auto placed = fit_image_in_frame(frame, w, h, fit, crop);
  if (!placed) return placed.error();
  return fmt::format("{} {} {} {} | {} {} {} {}", placed->x, placed->y, placed->width, placed->height, placed->left,
                     placed->top, placed->right, placed->bottom);
}

TEST(ImageFit, ContainCoverAndExplicitCrops) {
  struct Case {
    ElementGeometry frame;
    double width;
    double height;
    std::string_view fit;
    std::optional<ImageCrop> crop;
    std::string_view expected;
  };
  // Contain takes the smaller scale: 1600 x 900 in 400 x 400 gives 0.25, so 400 x 225, and y is 50
  // + (400 - 225) / 2 = 137.5. Cover keeps the full height and shows 900 of 1600 columns, cutting
  // 0.4375 of the width, 0.21875 a side.
  const Case cases[] = {
      {{100, 50, 400, 400}, 1600, 900, "contain", {}, "100 137.5 400 225 | 0 0 0 0"},
      {{0, 0, 400, 400}, 900, 1600, "contain", {}, "87.5 0 225 400 | 0 0 0 0"},
      {{0, 0, 400, 400}, 1600, 900, "cover", {}, "0 0 400 400 | 0.21875 0 0.21875 0"},
      {{0, 0, 400, 200}, 800, 400, "cover", {}, "0 0 400 200 | 0 0 0 0"},
      {{0, 0, 400, 200}, 800, 400, "contain", {}, "0 0 400 200 | 0 0 0 0"},
      // An explicit crop replaces the fit and is stretched over the frame.
      {{5, 6, 400, 200}, 800, 800, "cover", ImageCrop{}, "5 6 400 200 | 0 0 0 0"},
      {{0, 0, 400, 200}, 800, 800, "stretch", ImageCrop{}, kImageFitError},
      {{0, 0, 400, 200}, 0, 800, "contain", {}, kImageFitError},
      {{0, 0, 400, NAN}, 10, 800, "contain", {}, kImageFitError},
      // The crop is checked before the fit mode.
      {{0, 0, 400, 200}, 800, 800, "stretch", ImageCrop{0.5, 0, 0.5, 0}, kCropRangeError},
      {{0, 0, 400, 200}, 800, 800, "cover", ImageCrop{-0.0, 0, 0, 0}, "0 0 400 200 | -0 0 0 0"},
  };
  // Comparing text tells -0 from 0, which comparing doubles would not.
  for (const auto& c : cases) EXPECT_EQ(placement(c.frame, c.width, c.height, c.fit, c.crop), c.expected) << c.expected;
}

TEST(ImageFit, CropsBecomeSourceRectangles) {
  struct Case {
    ImageCrop crop;
    bool valid;
    std::string_view xml;
  };
  // Insets count in 1/100000 of the picture: 0.999996 would round to 100000 but stops at 99999.
  // With 0.7 and 0.3 the right inset gives way, 29999 instead of 30000.
  const Case cases[] = {
      {{0.25, 0.25, 0.25, 0.25}, true, R"(<a:srcRect l="25000" t="25000" r="25000" b="25000"/>)"},
      {{0, 0, 0, 0}, true, ""},
      {{0.99999, 0, 0, 0}, true, R"(<a:srcRect l="99999" t="0" r="0" b="0"/>)"},
      {{0.999996, 0, 0, 0}, true, R"(<a:srcRect l="99999" t="0" r="0" b="0"/>)"},
      // Past what validation admits, the clamp still leaves a unit visible.
      {{0.7, 0, 0.3, 0}, false, R"(<a:srcRect l="70000" t="0" r="29999" b="0"/>)"},
      {{0.5, 0, 0.5, 0}, false, R"(<a:srcRect l="50000" t="0" r="49999" b="0"/>)"},
      {{NAN, 0, 0, 0}, false, ""},
      {{0, 0, 0, 1}, false, R"(<a:srcRect l="0" t="0" r="0" b="99999"/>)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_crop_insets(c.crop).has_value(), c.valid) << c.xml;
    EXPECT_EQ(src_rect_xml(c.crop), c.xml);
  }
}

}  // namespace
}  // namespace tarvo::documents
