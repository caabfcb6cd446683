#pragma once

// Where the spotlight window's glass material belongs: the front end reports
// its panels (surfaces with rounded corners) in the units of its web
// viewport, and the shell turns the usable ones into window regions.
//
// On this platform the material is modelled: the records, the clipping and
// the tear-down order are kept, but no native material is drawn.

#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvo::desktop {

struct GlassSurface {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
};

// The `rect` argument of `set_spotlight_glass`.
struct GlassRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double viewport_width = 0;
  double viewport_height = 0;
  bool dark = false;
  bool reduced_transparency = false;
  std::vector<GlassSurface> surfaces;
};

// Each record as an object (exact keys, others ignored, all required) or as
// an array of its members in order. JSON integers are taken as numbers.
// They are read as text, meeting the members in the order written.
tl::expected<GlassSurface, common::JsonError> read_glass_surface_text(common::JsonReader& reader);
tl::expected<GlassRect, common::JsonError> read_glass_rect_text(common::JsonReader& reader);

// A surface cut to the viewport: finite, width and height above 0, radius
// between 0 and half the smaller side.
struct ClippedGlassSurface {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double radius = 0;

  bool operator==(const ClippedGlassSurface&) const = default;
};

// The most surfaces a glass region is built from.
inline constexpr std::size_t kGlassSurfaceLimit = 32;

// The remaining surfaces of a request, the request whose viewport bounds
// them, and how many more may be yielded.
struct GlassSurfaceCursor {
  std::span<const GlassSurface> remaining;
  const GlassRect* rect = nullptr;
  std::size_t count = kGlassSurfaceLimit;
};

// The next usable surface, clipped; nothing once the surfaces or the count
// run out. Each call uses up one of the count, however many unusable
// surfaces it skips on the way.
std::optional<ClippedGlassSurface> next_clipped_glass_rect(GlassSurfaceCursor& cursor);

// ---- the glass window behind the spotlight

// The fixed identifier under which the glass hook is attached to the
// spotlight window; the same when it is attached and when it is removed.
inline constexpr std::uint32_t kGlassSubclassId = 0x54475331;  // "TGS1"

// The record of one glass window, as its owner keeps it.
struct GlassWindow {
  std::string spotlight_label;
  // Identifier of the hook attached to the spotlight window, if any.
  std::optional<std::uint32_t> spotlight_hook;
  bool frame_exists = false;
  bool frame_visible = false;
  // The composition target still has a root visual.
  bool target_has_root = false;
};

// Detaches the hook, hides the frame, clears the target's root and destroys
// the frame, in that order. Never fails; steps with nothing to undo are
// skipped.
void destroy_glass_window(GlassWindow& window);

}  // namespace tarvo::desktop
