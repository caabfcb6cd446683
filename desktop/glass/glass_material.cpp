/*
 * Keeps one glass frame in step with the spotlight window and has the shell draw its tinted
 * rectangles. The entry is apply: it scales the reported panels to client pixels, then either
 * tears the frame down or builds or reuses it, places it and sends the material to the shell.
 * Between calls, on_spotlight_change updates visibility and placement from window events. They
 * share frame_, whose hook and label tell whether it still belongs to a window.
 */
#include "desktop/glass/glass_material.hpp"

#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace tarvo::desktop {
namespace {

// Alpha is out of 255: 204 is 80 percent and 166 about 65. Each level serves red, green and blue
// alike, so both tints are grey.
constexpr std::uint8_t kDarkTintAlpha = 204;
constexpr std::uint8_t kDarkTintLevel = 18;
constexpr std::uint8_t kLightTintAlpha = 166;
constexpr std::uint8_t kLightTintLevel = 245;

// Saturates into the signed 32-bit range; not-a-number gives 0.
std::int32_t saturate_i32(double value) {
  // Tested first because comparisons with not-a-number are false, so it would fall through to the
  // cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

bool usable_extent(double value) { return std::isfinite(value) && value > 0; }

platform::WindowMaterial window_material(const GlassLayer& layer) {
  platform::WindowMaterial material{
      .alpha = layer.tint.alpha, .red = layer.tint.red, .green = layer.tint.green, .blue = layer.tint.blue};
  for (const auto& rect : layer.rects) {
    material.rects.push_back({rect.left, rect.top, rect.right, rect.bottom, rect.corner_width, rect.corner_height});
  }
  return material;
}

}  // namespace

std::vector<GlassPixelRect> glass_pixel_rects(const GlassRect& rect, platform::PhysicalSize client) {
  std::vector<GlassPixelRect> rects;
  if (!usable_extent(rect.viewport_width) || !usable_extent(rect.viewport_height) || client.width == 0 ||
      client.height == 0)
    return rects;
  // Example: a viewport 800 wide on a client 1200 wide gives sx 1.5. A surface at 11, 100 wide,
  // then spans floor(16.5) = 16 to ceil(166.5) = 167, and a radius of 5 becomes a corner width of
  // 15.
  const double sx = static_cast<double>(client.width) / rect.viewport_width;
  const double sy = static_cast<double>(client.height) / rect.viewport_height;
  GlassSurfaceCursor cursor{.remaining = rect.surfaces, .rect = &rect};
  while (auto surface = next_clipped_glass_rect(cursor)) {
    rects.push_back({
        .left = saturate_i32(std::floor(surface->left * sx)),
        .top = saturate_i32(std::floor(surface->top * sy)),
        .right = saturate_i32(std::ceil((surface->left + surface->width) * sx)),
        .bottom = saturate_i32(std::ceil((surface->top + surface->height) * sy)),
        .corner_width = saturate_i32(std::round(2 * surface->radius * sx)),
        .corner_height = saturate_i32(std::round(2 * surface->radius * sy)),
    });
  }
  return rects;
}

TransparencyPreference read_transparency_preference() { return {}; }

GlassTint glass_tint(bool dark) {
  if (dark) return {kDarkTintAlpha, kDarkTintLevel, kDarkTintLevel, kDarkTintLevel};
  return {kLightTintAlpha, kLightTintLevel, kLightTintLevel, kLightTintLevel};
}

GlassOutcome GlassMaterial::apply(platform::Shell& shell, std::string_view spotlight_label, GlassRect rect,
                                  TransparencyPreference preference) {
  auto log = common::logger(kLogTarget);
  log->debug("Spotlight transparency preference requested={} disabled={} high_contrast={}",
             rect.reduced_transparency, preference.disabled, preference.high_contrast);

  // A client area that cannot be read has no size to put surfaces in.
  const auto client = shell.window_inner_size(spotlight_label);
  const auto rects = glass_pixel_rects(rect, client.value_or(platform::PhysicalSize{}));

  const bool reduced = rect.reduced_transparency || preference.disabled || preference.high_contrast;
  // Having no usable panel also removes the frame, but reports reduced false unless a preference
  // asked for it, so the caller can tell the two cases apart.
  if (reduced || rects.empty()) {
    tear_down(shell);
    return {false, reduced};
  }

  // A frame belongs to one spotlight window; another one gets a new frame.
  if (frame_ && frame_->window.spotlight_label != spotlight_label) tear_down(shell);
  // A frame for the same window is reused and frames_built_ stays as it is. A new one starts
  // hidden; place below decides whether it shows.
  if (!frame_) {
    GlassFrame frame;
    frame.window = GlassWindow{.spotlight_label = std::string(spotlight_label),
                               .spotlight_hook = kGlassSubclassId,
                               .frame_exists = true,
                               .frame_visible = false,
                               .target_has_root = true};
    frame_ = std::move(frame);
    ++frames_built_;
  }

  log->debug("Spotlight material frame dark={} surfaces={}", rect.dark, rects.size());
  frame_->layer = GlassLayer{.tint = glass_tint(rect.dark), .rects = rects};
  place(shell);
  // The window draws the material under its own page: translucent where a
  // compositor runs, else cut to its panels, which the front end then draws
  // opaque.
  const auto drawn = shell.set_window_material(spotlight_label, window_material(frame_->layer));
  if (!drawn) log->debug("Spotlight material update failed error={}", drawn.error());
  log->debug("Spotlight material placement complete");
  return {drawn.value_or(false), reduced};
}

void GlassMaterial::place(platform::Shell& shell) {
  // The flag makes a nested call return at once, should a shell call below lead back here through
  // on_spotlight_change. Code added after it is set must still reach the reset at the end, or the
  // frame would never be placed again.
  if (placing_ || !frame_) return;
  placing_ = true;
  const std::string& label = frame_->window.spotlight_label;
  if (const auto visible = shell.is_window_visible(label); visible && !*visible) {
    frame_->window.frame_visible = false;
  } else if (visible) {
    // The spotlight has no decorations, so its outer corner is its client
    // origin.
    const auto size = shell.window_inner_size(label);
    const auto position = shell.window_outer_position(label);
    // Both reads must succeed, so a new size is never paired with an old position.
    if (size && position) {
      frame_->position = *position;
      frame_->size = *size;
      frame_->window.frame_visible = true;
    }
  }
  placing_ = false;
}

void GlassMaterial::on_spotlight_change(platform::Shell& shell, SpotlightChange change) {
  if (!frame_ || !frame_->window.spotlight_hook) return;
  switch (change) {
    case SpotlightChange::resized:
    case SpotlightChange::moved:
    case SpotlightChange::scale_changed:
    case SpotlightChange::shown:
      place(shell);
      return;
    case SpotlightChange::hidden:
      frame_->window.frame_visible = false;
      return;
    case SpotlightChange::destroyed:
      // The window is gone with its hook; the frame stays hidden until the
      // next call, which finds it belongs to no window and replaces it.
      frame_->window.frame_visible = false;
      frame_->window.spotlight_hook.reset();
      // An empty label makes the next apply for a named window see a different owner and replace
      // the frame, and makes tear_down skip the shell call for a window that is gone.
      frame_->window.spotlight_label.clear();
      return;
  }
}

void GlassMaterial::tear_down(platform::Shell& shell) {
  if (!frame_) return;
  // The window's material is cleared while the frame still holds its label; resetting frame_ first
  // would lose the name.
  if (!frame_->window.spotlight_label.empty()) {
    (void)shell.set_window_material(frame_->window.spotlight_label, platform::WindowMaterial{});
  }
  destroy_glass_window(frame_->window);
  frame_.reset();
}

// Another thread would get its own material with no frame, not the event loop's.
GlassMaterial& thread_glass_material() {
  thread_local GlassMaterial material;
  return material;
}

}  // namespace tarvo::desktop
