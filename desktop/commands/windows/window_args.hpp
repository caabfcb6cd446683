/*
 * Gives commands typed argument records, each with a fields() that pairs the front end's key with
 * the member it fills. A key is a string of its own, as with requestId for request_id, so renaming
 * a member must leave the key as it is.
 */
#pragma once

// The typed parameters of the window, drag, glass and confirmation commands,
// one record per command in the order its table row decodes them.

#include "desktop/commands/arg_record.hpp"
#include "desktop/glass/glass.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace tarvo::desktop {

struct OpenMainWindowArgs {
  // When empty, open_main_window falls back to the chat page.
  std::optional<std::string> tab;
  static constexpr auto fields() { return std::tuple(arg_field("tab", &OpenMainWindowArgs::tab)); }
};

struct PickSpotlightFolderArgs {
  std::optional<std::string> title;
  static constexpr auto fields() { return std::tuple(arg_field("title", &PickSpotlightFolderArgs::title)); }
};

struct ComputerUseConfirmArgs {
  bool approve = false;
  // Passed on as it is; only the log line writes "null" for an empty one.
  std::optional<std::string> persist;
  std::uint64_t request_id = 0;
  static constexpr auto fields() {
    return std::tuple(arg_field("approve", &ComputerUseConfirmArgs::approve),
                      arg_field("persist", &ComputerUseConfirmArgs::persist),
                      arg_field("requestId", &ComputerUseConfirmArgs::request_id));
  }
};

// Values are not judged here: move_spotlight_drag refuses a scale that is not finite and positive,
// or a generation that is not active.
struct MoveSpotlightDragArgs {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale = 0;
  std::uint32_t generation = 0;
  static constexpr auto fields() {
    return std::tuple(arg_field("x", &MoveSpotlightDragArgs::x), arg_field("y", &MoveSpotlightDragArgs::y),
                      arg_field("scale", &MoveSpotlightDragArgs::scale),
                      arg_field("generation", &MoveSpotlightDragArgs::generation));
  }
};

struct CancelSpotlightDragArgs {
  // One that is no longer active cancels nothing.
  std::uint32_t generation = 0;
  static constexpr auto fields() { return std::tuple(arg_field("generation", &CancelSpotlightDragArgs::generation)); }
};

struct DragSpotlightWindowArgs {
  // drag_spotlight_window refuses the pair if either delta is infinite or NaN.
  double delta_x = 0;
  double delta_y = 0;
  static constexpr auto fields() {
    return std::tuple(arg_field("deltaX", &DragSpotlightWindowArgs::delta_x),
                      arg_field("deltaY", &DragSpotlightWindowArgs::delta_y));
  }
};

struct SetSpotlightGlassArgs {
  GlassRect rect;
  static constexpr auto fields() { return std::tuple(arg_field("rect", &SetSpotlightGlassArgs::rect)); }
};

}  // namespace tarvo::desktop
