/*
 * Moves the spotlight window and the activity panel for front-end commands. An explicit spotlight
 * drag revolves around one locked record: a start puts a fresh generation into it, a move must
 * present that same generation, and a cancel clears it. A move does its checks and the
 * repositioning as a single step on the event loop while it holds the record's lock. The relative
 * drag and the panel drag leave the record alone and only post their work to the loop.
 */
#include "desktop/commands/windows/drag_commands.hpp"

#include "desktop/commands/windows/window_args.hpp"
#include "desktop/windows/window_presentation.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarvo::desktop {
namespace {

tl::unexpected<std::string> refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

CommandResult null_or(const platform::ShellResult& result) {
  if (!result) return tl::unexpected(result.error());
  return nullptr;
}

}  // namespace

SpotlightDragState& spotlight_drag_state() {
  static SpotlightDragState state;
  return state;
}

// With the counter at 4, it becomes 5, 5 becomes active and is returned, and a drag still holding
// 4 is superseded. The limit is checked before anything changes, so a throw leaves the record's
// fields as they were.
std::uint32_t next_drag_generation(SpotlightDragState::Record& record) {
  if (record.counter == std::numeric_limits<std::uint32_t>::max())
    throw std::overflow_error("spotlight drag generations are spent");
  ++record.counter;
  record.active = record.counter;
  return record.counter;
}

CommandResult start_spotlight_drag(platform::Shell& shell, std::string_view window_label,
                                   SpotlightDragState& state) {
  if (window_label != kSpotlightWindow) return refuse(kDragNeedsSpotlight);
  // Position and scale are read before a generation is taken, so a failed read leaves an earlier
  // drag active.
  const auto position = shell.window_outer_position(kSpotlightWindow);
  if (!position) return tl::unexpected(position.error());
  const auto scale = shell.window_scale_factor(kSpotlightWindow);
  if (!scale) return tl::unexpected(scale.error());
  std::uint32_t generation = 0;
  try {
    auto next = state.with_lock([](SpotlightDragState::Record& record) { return next_drag_generation(record); });
    if (!next) return tl::unexpected(next.error());
    generation = *next;
  } catch (const std::overflow_error&) {
    // The record refuses from now on, this call included.
    return refuse(kDragLockUnavailable);
  }
  nlohmann::ordered_json record;
  record["x"] = position->x;
  record["y"] = position->y;
  record["scale"] = *scale;
  record["generation"] = generation;
  return ordered_result(record);
}

CommandResult move_spotlight_drag(platform::Shell& shell, std::string_view window_label, SpotlightDragMove move,
                                  SpotlightDragState& state, std::chrono::steady_clock::duration lifetime) {
  if (window_label != kSpotlightWindow) return refuse(kDragNeedsSpotlight);
  // NaN must be stopped here: the tolerance test further down compares with >, which is false for
  // NaN, so the move would pass it.
  if (!(std::isfinite(move.scale) && move.scale > 0)) return refuse(kInvalidDragScale);
  // The lifetime starts now, so waiting for the event loop and for the lock both use it up. With
  // the default 2000 ms, a step that gets to the check 2000 ms later or more is refused.
  const auto deadline = std::chrono::steady_clock::now() + lifetime;

  // The check and the move are one step under the lock, so a cancel or a new
  // start cannot slip in between them.
  auto step = [&shell, &state, move, deadline]() -> CommandResult {
    auto moved = state.with_lock([&](SpotlightDragState::Record& record) -> CommandResult {
      // After a cancel the optional is empty, and an empty optional differs from every number, so
      // generation 0 is refused as well.
      if (record.active != move.generation) return refuse(kCancelledDragGeneration);
      if (std::chrono::steady_clock::now() >= deadline) return refuse(kExpiredDragUpdate);
      // Visibility and scale are read afresh, as either may have changed while the step was
      // queued.
      const auto visible = shell.is_window_visible(kSpotlightWindow);
      if (!visible) return tl::unexpected(visible.error());
      if (!*visible) return refuse(kSpotlightNoLongerVisible);
      const auto scale = shell.window_scale_factor(kSpotlightWindow);
      if (!scale) return tl::unexpected(scale.error());
      // For a drag started at 1.5, a current scale of 1.5005 passes and 1.25 is refused.
      if (std::abs(*scale - move.scale) > kDragScaleTolerance) return refuse(kDragScaleChanged);
      return null_or(shell.set_window_position(kSpotlightWindow, {move.x, move.y}));
    });
    // Failures come in two layers: the outer one means the lock refused to run the work, the inner
    // one is the work's own answer.
    if (!moved) return tl::unexpected(moved.error());
    return *moved;
  };
  auto result = platform::call_on_event_loop(shell, std::move(step));
  if (!result) return tl::unexpected(result.error());
  return *result;
}

CommandResult cancel_spotlight_drag(std::string_view window_label, std::uint32_t generation,
                                    SpotlightDragState& state) {
  if (window_label != kSpotlightWindow) return refuse(kDragNeedsSpotlight);
  auto cancelled = state.with_lock([generation](SpotlightDragState::Record& record) {
    // A late cancel must not stop a newer drag: with 5 active, cancelling 4 changes nothing and
    // still answers null.
    if (record.active == generation) record.active.reset();
    return true;
  });
  if (!cancelled) return tl::unexpected(cancelled.error());
  return nullptr;
}

CommandResult drag_spotlight_window(platform::Shell& shell, std::string_view window_label, double delta_x,
                                    double delta_y) {
  if (window_label != kSpotlightWindow) return refuse(kDraggingNeedsSpotlight);
  if (!std::isfinite(delta_x) || !std::isfinite(delta_y)) return refuse(kInvalidSpotlightMovement);
  // The answer tells only whether the loop accepted the work; how the move itself went does not
  // reach the caller.
  return null_or(shell.post([&shell, delta_x, delta_y] {
    move_spotlight_window_by(shell, kSpotlightWindow, delta_x, delta_y);
  }));
}

CommandResult drag_activity_panel(platform::Shell& shell) {
  return null_or(shell.post([&shell] { start_activity_panel_drag(shell); }));
}

void register_drag_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("start_spotlight_drag", [](CommandContext& context) {
    return start_spotlight_drag(context.shell, context.window_label, spotlight_drag_state());
  });
  bodies.add<MoveSpotlightDragArgs>(
      "move_spotlight_drag", [](CommandContext& context, const MoveSpotlightDragArgs& args) {
        const SpotlightDragMove move{.x = args.x, .y = args.y, .scale = args.scale, .generation = args.generation};
        return move_spotlight_drag(context.shell, context.window_label, move, spotlight_drag_state());
      });
  bodies.add<CancelSpotlightDragArgs>(
      "cancel_spotlight_drag", [](CommandContext& context, const CancelSpotlightDragArgs& args) {
        return cancel_spotlight_drag(context.window_label, args.generation, spotlight_drag_state());
      });
  bodies.add<DragSpotlightWindowArgs>(
      "drag_spotlight_window", [](CommandContext& context, const DragSpotlightWindowArgs& args) {
        return drag_spotlight_window(context.shell, context.window_label, args.delta_x, args.delta_y);
      });
  bodies.add<NoArgs>("drag_activity_panel",
                     [](CommandContext& context) { return drag_activity_panel(context.shell); });
}

}  // namespace tarvo::desktop
