#pragma once

// The frosted material behind the spotlight's panels: the surfaces the front
// end reports become rounded rectangles in the spotlight's client pixels, on
// a frame that follows the spotlight in position, size and visibility.
//
// On X11 no separate window can show the blurred backdrop, so the frame is a
// model (its rectangles, tint, placement and life are kept and can be read
// back) and the spotlight window draws the material itself under its page:
// the tinted rectangles on its alpha channel where a compositor runs, with
// the compositor's blur-behind hint; applied is then true. Without a
// compositor the window is cut to its panels, applied is false and the
// front end draws its own opaque panels.
//
// Everything here runs on the event-loop thread that owns the spotlight.

#include "desktop/glass/glass.hpp"
#include "platform/shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

// One surface in physical pixels of the spotlight's client area; the corner
// sizes are diameters.
struct GlassPixelRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t corner_width = 0;
  std::int32_t corner_height = 0;

  bool operator==(const GlassPixelRect&) const = default;
};

// The usable surfaces of `rect` (at most kGlassSurfaceLimit) scaled from the
// viewport to `client`: edges widen outwards to whole pixels, corners round
// to the nearest. Empty when the viewport or the client area has no size.
std::vector<GlassPixelRect> glass_pixel_rects(const GlassRect& rect, platform::PhysicalSize client);

// What the desktop says about transparency, besides what the front end asks.
struct TransparencyPreference {
  bool disabled = false;
  bool high_contrast = false;
};

// The desktop's current preference. No setting here turns transparency off
// for every program, so neither flag is ever set.
TransparencyPreference read_transparency_preference();

struct GlassOutcome {
  bool applied = false;  // the material is in place after the call
  bool reduced = false;  // transparency is reduced, so panels are opaque

  bool operator==(const GlassOutcome&) const = default;
};

// The colour laid over the backdrop of every surface.
struct GlassTint {
  std::uint8_t alpha = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  bool operator==(const GlassTint&) const = default;
};
GlassTint glass_tint(bool dark);

// The content of one call, swapped in whole.
struct GlassLayer {
  GlassTint tint;
  std::vector<GlassPixelRect> rects;
};

// The frame behind the spotlight and what it shows.
struct GlassFrame {
  GlassWindow window;
  platform::PhysicalPosition position;
  platform::PhysicalSize size;
  GlassLayer layer;
};

// How the spotlight window changed, as its hook hears it.
enum class SpotlightChange { resized, moved, scale_changed, shown, hidden, destroyed };

class GlassMaterial {
 public:
  // Builds, replaces or removes the material for the spotlight window
  // `spotlight_label` from `rect`. Never fails: whatever goes wrong leaves no
  // material and applied false.
  GlassOutcome apply(platform::Shell& shell, std::string_view spotlight_label, GlassRect rect,
                     TransparencyPreference preference);

  // Puts the frame directly behind the spotlight's client area, or hides it
  // while the spotlight is hidden. A failed read changes nothing.
  void place(platform::Shell& shell);

  // The hook on the spotlight window; does nothing without a frame.
  void on_spotlight_change(platform::Shell& shell, SpotlightChange change);

  const std::optional<GlassFrame>& frame() const { return frame_; }
  // Frames built so far, to tell a reused frame from a new one.
  unsigned frames_built() const { return frames_built_; }

 private:
  void tear_down(platform::Shell& shell);

  std::optional<GlassFrame> frame_;
  unsigned frames_built_ = 0;
  // Moving the frame may report back through the spotlight's own hook.
  bool placing_ = false;
};

// The material of the calling thread (the event-loop thread).
GlassMaterial& thread_glass_material();

}  // namespace tarvo::desktop
