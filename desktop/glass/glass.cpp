/*
 * Turns the front end's JSON into glass records and yields their panels one at a time, cut to the
 * viewport. Both readers store each value by its field index, so the field tables and the lambdas
 * must agree on the order. A caller puts a record's surfaces in a cursor and calls
 * next_clipped_glass_rect until it returns nothing; the cursor carries the progress between calls.
 * Tearing down a window only changes its record here and makes no platform call.
 */
#include "desktop/glass/glass.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace tarvo::desktop {
namespace {

using common::JsonError;

constexpr common::RecordField kSurfaceFields[] = {{"x"}, {"y"}, {"width"}, {"height"}, {"radius"}};
// Read as the values of command arguments.
constexpr common::RecordShape kSurfaceShape{
    .name = "GlassSurface", .fields = kSurfaceFields, .extra_elements = common::ExtraElements::kInvalidLength};

constexpr common::RecordField kRectFields[] = {
    {"x"},       {"y"}, {"width"}, {"height"}, {"viewportWidth"}, {"viewportHeight"}, {"dark"}, {"reducedTransparency"},
    {"surfaces"}};
constexpr common::RecordShape kRectShape{
    .name = "GlassRect", .fields = kRectFields, .extra_elements = common::ExtraElements::kInvalidLength};

bool finite(const GlassSurface& s) {
  return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width) && std::isfinite(s.height) &&
         std::isfinite(s.radius);
}

// One axis: the start and length of [start, start + length) inside
// [0, limit). A limit that is not a number does not cut.
struct Span {
  double start;
  double length;
};
// Example: start -10, length 50, limit 30 gives start 0 and length 30. An interval wholly outside
// gives a length of zero or less: 100, 20, 80 gives -20.
Span clip(double start, double length, double limit) {
  const double from = std::max(start, 0.0);
  // fmin returns the other operand when one is not a number, which is what leaves such a limit
  // without effect.
  const double to = std::fmin(start + length, limit);
  return {from, to - from};
}

}  // namespace

tl::expected<GlassSurface, JsonError> read_glass_surface_text(common::JsonReader& reader) {
  GlassSurface surface;
  double* members[] = {&surface.x, &surface.y, &surface.width, &surface.height, &surface.radius};
  TRY(common::read_record(reader, kSurfaceShape,
                          [&](std::size_t field, common::JsonReader& at) -> tl::expected<void, JsonError> {
                            *members[field] = TRY(common::read_value_at(at, common::read_f64));
                            return {};
                          }));
  return surface;
}

tl::expected<GlassRect, JsonError> read_glass_rect_text(common::JsonReader& reader) {
  GlassRect rect;
  double* numbers[] = {&rect.x, &rect.y, &rect.width, &rect.height, &rect.viewport_width, &rect.viewport_height};
  TRY(common::read_record(reader, kRectShape,
                          [&](std::size_t field, common::JsonReader& at) -> tl::expected<void, JsonError> {
                            // Indices follow kRectFields: 0 to 5 are the numbers, 6 and 7 the
                            // flags, and what is left, 8, is the surface list. A field inserted in
                            // the table shifts these tests.
                            if (field < 6) {
                              *numbers[field] = TRY(common::read_value_at(at, common::read_f64));
                            } else if (field == 6) {
                              rect.dark = TRY(common::read_value_at(at, common::read_bool));
                            } else if (field == 7) {
                              rect.reduced_transparency = TRY(common::read_value_at(at, common::read_bool));
                            } else {
                              rect.surfaces = TRY(common::read_list(at, read_glass_surface_text));
                            }
                            return {};
                          }));
  return rect;
}

std::optional<ClippedGlassSurface> next_clipped_glass_rect(GlassSurfaceCursor& cursor) {
  if (cursor.count == 0) return std::nullopt;
  --cursor.count;
  while (!cursor.remaining.empty()) {
    const GlassSurface surface = cursor.remaining.front();
    // Dropped before any check, so a `continue` moves on to the next surface instead of meeting
    // this one again.
    cursor.remaining = cursor.remaining.subspan(1);
    if (!finite(surface) || surface.width <= 0 || surface.height <= 0) continue;
    const Span horizontal = clip(surface.x, surface.width, cursor.rect->viewport_width);
    if (!(horizontal.length > 0)) continue;
    const Span vertical = clip(surface.y, surface.height, cursor.rect->viewport_height);
    if (!(vertical.length > 0)) continue;
    // Halved from the clipped sides, not the reported ones: radius 40 on a piece of 100 by 30
    // becomes 15.
    const double radius = std::min({std::max(surface.radius, 0.0), horizontal.length / 2, vertical.length / 2});
    return ClippedGlassSurface{horizontal.start, vertical.start, horizontal.length, vertical.length, radius};
  }
  return std::nullopt;
}

void destroy_glass_window(GlassWindow& window) {
  // An empty hook or another identifier compares unequal and is left as it is.
  if (window.spotlight_hook == kGlassSubclassId) window.spotlight_hook.reset();
  window.frame_visible = false;
  window.target_has_root = false;
  window.frame_exists = false;
}

}  // namespace tarvo::desktop
