/*
 * Checks the portable glass model in three stages: reading a rect from JSON, clipping its surfaces
 * to the viewport, and tearing down the window state. The reader tests go through JSON text and
 * compare exact messages, since the wording is part of the result. The clipping tests drain a
 * cursor that passes over unusable surfaces and stops at a limit. The last test works on plain
 * state and needs no shell.
 */
#include "desktop/glass/glass.hpp"

#include "common/json/json_record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tarvo::desktop {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Every surface the cursor yields from the start of `rect`, as the region
// is built.
std::vector<ClippedGlassSurface> clipped_glass_surfaces(const GlassRect& rect) {
  // The cursor holds a pointer to the rect, so the rect must outlive the loop. Each call advances
  // the cursor, and leaving its count unset applies the default limit of surfaces.
  GlassSurfaceCursor cursor{.remaining = rect.surfaces, .rect = &rect};
  std::vector<ClippedGlassSurface> clipped;
  while (auto surface = next_clipped_glass_rect(cursor)) clipped.push_back(*surface);
  return clipped;
}

// A rect as the command reads it: through its text.
tl::expected<GlassRect, common::JsonError> read_rect(const nlohmann::json& value) {
  return common::read_through_text(value, read_glass_rect_text);
}

// Inserts the surfaces as raw JSON text, so a case can put a number or a malformed element there.
// The other fields are valid, which means an error must come from the surfaces.
std::string rect_with(const std::string& surfaces) {
  return R"({"x":0,"y":0,"width":100,"height":50,"viewportWidth":100,"viewportHeight":50,"dark":false,)"
         R"("reducedTransparency":false,"surfaces":)" +
         surfaces + "}";
}

TEST(GlassReader, ReportsTheShapeItExpected) {
  struct Case {
    std::string json;
    const char* message;
  };
  // Both accepted forms are covered: objects with named fields and arrays with fields in order.
  // Just the first problem is reported. The object holding a string for x also lacks most fields,
  // yet the message is about the type of x. An array with too few elements names the expected
  // struct, while one with too many gets the shorter message.
  const Case cases[] = {
      {R"("glass")", R"(invalid type: string "glass", expected struct GlassRect)"},
      {"[0, 0, 100, 50, 100, 50, false, false]", "invalid length 8, expected struct GlassRect with 9 elements"},
      {"[0, 0, 100, 50, 100, 50, false, false, [], 1]", "invalid length 10, expected fewer elements in array"},
      {R"({"x":0,"y":0,"width":1,"height":1,"viewportWidth":1,"viewportHeight":1,"dark":true,"surfaces":[]})",
       "missing field `reducedTransparency`"},
      {R"({"x":"0","y":0})", R"(invalid type: string "0", expected f64)"},
      {"[0, 0, 100, 50, 100, 50, 1, false, []]", "invalid type: integer `1`, expected a boolean"},
      {rect_with("5"), "invalid type: integer `5`, expected a sequence"},
      {rect_with("[[1, 2, 3]]"), "invalid length 3, expected struct GlassSurface with 5 elements"},
      {rect_with("[[1, 2, 3, 4, 5, 6]]"), "invalid length 6, expected fewer elements in array"},
      {rect_with(R"([{"x":1,"y":2,"width":3,"height":4,"radius":5}, "s"])"),
       R"(invalid type: string "s", expected struct GlassSurface)"},
      {rect_with(R"([{"x":1,"y":2,"width":3,"height":4}])"), "missing field `radius`"},
      {rect_with("[[1, 2, 3, 4, true]]"), "invalid type: boolean `true`, expected f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto rect = read_rect(nlohmann::json::parse(c.json));
    ASSERT_FALSE(rect);
    EXPECT_EQ(rect.error().message(), c.message);
  }
}

TEST(GlassReader, ReadsObjectsAndArraysIgnoringUnknownKeys) {
  // The second surface lists its keys in another order and adds an unknown one, so its values can
  // only be right if they are matched by name. The first surface uses the array form, and both
  // forms may stand in the same list.
  const auto rect = read_rect(nlohmann::json::parse(
      R"({"x":1.5,"y":-2,"width":300,"height":200,"viewportWidth":720,"viewportHeight":760,"dark":true,)"
      R"("reducedTransparency":false,"extra":{"ignored":true},)"
      R"("surfaces":[[1,2,3,4,5],{"radius":0.5,"height":10,"width":20,"y":30,"x":40,"other":null}]})"));
  ASSERT_TRUE(rect) << rect.error().message();
  EXPECT_EQ(rect->x, 1.5);
  EXPECT_EQ(rect->y, -2);
  EXPECT_EQ(rect->viewport_height, 760);
  EXPECT_TRUE(rect->dark);
  EXPECT_FALSE(rect->reduced_transparency);
  ASSERT_EQ(rect->surfaces.size(), 2u);
  EXPECT_EQ(rect->surfaces[0].radius, 5);
  EXPECT_EQ(rect->surfaces[1].x, 40);
  EXPECT_EQ(rect->surfaces[1].radius, 0.5);

  // Integers are accepted where a double is expected, up to the largest unsigned 64-bit value.
  // That value has no exact double, but the expected literal rounds the same way, so the
  // comparison holds. The height of -9 also passes: the reader checks types and leaves ranges to
  // the clipping.
  const auto array_form =
      read_rect(nlohmann::json::parse(R"([0, 0, 1, 1, 18446744073709551615, -9, false, true, []])"));
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->viewport_width, 18446744073709551615.0);
  EXPECT_TRUE(array_form->reduced_transparency);
}

GlassRect viewport(double width, double height, std::vector<GlassSurface> surfaces) {
  GlassRect rect;
  rect.viewport_width = width;
  rect.viewport_height = height;
  rect.surfaces = std::move(surfaces);
  return rect;
}

TEST(GlassClipping, CutsSurfacesToTheViewportAndSkipsUnusableOnes) {
  struct Case {
    const char* name;
    GlassRect rect;
    std::vector<ClippedGlassSurface> expected;
  };
  // Clipping comes before the radius limit. In the first case a surface from -10 to 40 is cut to 0
  // to 30, and radius 20 drops to 15, half the new width; the uncut width of 50 and height of 40
  // would have allowed 20. The surface at y 300 merely touches the bottom edge, so no height is
  // left and it is skipped.
  const Case cases[] = {
      {"cut at the left edge, radius halved", viewport(30, 100, {{-10, 0, 50, 40, 20}}), {{0, 0, 30, 40, 15}}},
      {"cut at the right and bottom", viewport(100, 60, {{80, 50, 40, 30, 2}}), {{80, 50, 20, 10, 2}}},
      {"radius limited by the shorter side", viewport(400, 300, {{0, 0, 40, 30, 100}}), {{0, 0, 40, 30, 15}}},
      {"negative radius means square corners", viewport(400, 300, {{1, 1, 10, 10, -3}}), {{1, 1, 10, 10, 0}}},
      {"unusable ones skipped in the same step",
       viewport(400, 300,
                {{0, 0, 0, 10, 1},
                 {0, 0, 10, -1, 1},
                 {0, 0, 10, 10, kInf},
                 {std::nan(""), 0, 10, 10, 1},
                 {500, 0, 10, 10, 1},
                 {0, 300, 10, 10, 1},
                 {5, 6, 7, 8, 1}}),
       {{5, 6, 7, 8, 1}}},
      {"a viewport that is not a number does not cut",
       viewport(std::nan(""), 50, {{10, 0, 1000, 20, 0}}),
       {{10, 0, 1000, 20, 0}}},
      {"an empty viewport leaves nothing", viewport(0, 50, {{0, 0, 10, 10, 0}}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clipped_glass_surfaces(c.rect), c.expected);
  }
}

TEST(GlassClipping, UsesAtMostThirtyTwoValidSurfaces) {
  std::vector<GlassSurface> surfaces;
  // Ten unusable surfaces are mixed in with forty usable ones, and left serves as a serial number.
  // If the unusable ones counted, the first 32 entries would end at left 24 instead of 31.
  for (int i = 0; i < 40; ++i) {
    surfaces.push_back({static_cast<double>(i), 0, 1, 1, 0});
    if (i % 4 == 0) surfaces.push_back({0, 0, -1, 1, 0});  // does not count against the limit
  }
  const auto clipped = clipped_glass_surfaces(viewport(100, 100, surfaces));
  ASSERT_EQ(clipped.size(), kGlassSurfaceLimit);
  EXPECT_EQ(clipped.front().left, 0);
  EXPECT_EQ(clipped.back().left, 31);
}

TEST(GlassClipping, StepsFromACursorUntilTheCountRunsOut) {
  const GlassRect rect = viewport(100, 100, {{1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}, {2, 2, 1, 1, 0}, {3, 3, 1, 1, 0}});
  // The count of 2 is smaller than the three usable surfaces. The second step passes over the
  // empty surface and yields the one at 2 without using up an extra count.
  GlassSurfaceCursor cursor{.remaining = rect.surfaces, .rect = &rect, .count = 2};
  EXPECT_EQ(next_clipped_glass_rect(cursor)->left, 1);
  EXPECT_EQ(next_clipped_glass_rect(cursor)->left, 2);
  EXPECT_FALSE(next_clipped_glass_rect(cursor));
  // The step that found the count used up did not consume anything, so the surface at 3 is still
  // waiting.
  EXPECT_EQ(cursor.remaining.size(), 1u);
}

// Tear-down removes a hook just when its id is kGlassSubclassId. With any other id the hook is
// left in place, but the frame is still destroyed, so a foreign hook does not block the rest of
// the cleanup.
TEST(GlassWindowTearDown, UndoesEverythingButAForeignHook) {
  GlassWindow ours{.spotlight_label = "spotlight",
                   .spotlight_hook = kGlassSubclassId,
                   .frame_exists = true,
                   .frame_visible = true,
                   .target_has_root = true};
  destroy_glass_window(ours);
  EXPECT_FALSE(ours.spotlight_hook.has_value());
  EXPECT_FALSE(ours.frame_exists || ours.frame_visible || ours.target_has_root);

  GlassWindow foreign{.spotlight_label = "spotlight",
                      .spotlight_hook = kGlassSubclassId + 1,
                      .frame_exists = true,
                      .frame_visible = false,
                      .target_has_root = false};
  destroy_glass_window(foreign);
  EXPECT_EQ(foreign.spotlight_hook, kGlassSubclassId + 1);
  EXPECT_FALSE(foreign.frame_exists);
}

}  // namespace
}  // namespace tarvo::desktop
