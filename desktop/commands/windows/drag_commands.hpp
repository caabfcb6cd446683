#pragma once

// Moving the spotlight and the activity panel from the front end.
//
// An explicit spotlight drag is `start_spotlight_drag`, any number of
// `move_spotlight_drag` calls carrying the generation and scale the start
// returned, and one `cancel_spotlight_drag`. Only the newest drag's
// generation may move the window, so a late, duplicated or superseded move
// never does, nor one after the window was hidden or its display scale
// changed. `drag_spotlight_window` moves by relative steps and
// `drag_activity_panel` hands the panel to the desktop's own window drag.

#include "desktop/commands/command.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarvo::desktop {

inline constexpr std::string_view kDragNeedsSpotlight = "Spotlight drag requires its own window";
inline constexpr std::string_view kDragLockUnavailable = "Drag lock unavailable";
inline constexpr std::string_view kInvalidDragScale = "Invalid drag scale";
inline constexpr std::string_view kCancelledDragGeneration = "Cancelled Spotlight drag generation";
inline constexpr std::string_view kExpiredDragUpdate = "Expired Spotlight drag update";
inline constexpr std::string_view kSpotlightNoLongerVisible = "Spotlight is no longer visible";
inline constexpr std::string_view kDragScaleChanged = "Display scale changed; start a new drag";
inline constexpr std::string_view kDraggingNeedsSpotlight = "Spotlight dragging is only available from its own window";
inline constexpr std::string_view kInvalidSpotlightMovement = "Invalid Spotlight movement";

// How long a move may wait for the event loop before it is too old to apply.
inline constexpr std::chrono::milliseconds kDragUpdateLifetime{2000};
// Scale factors closer than this are the same display scale.
inline constexpr double kDragScaleTolerance = 0.001;

// Which drag may move the spotlight. Once work inside the lock has failed
// abnormally the record is no longer trusted, and stays refused.
class SpotlightDragState {
 public:
  struct Record {
    std::optional<std::uint32_t> active;  // the drag that may move the window
    std::uint32_t counter = 0;            // the last generation handed out
  };

  SpotlightDragState() = default;
  explicit SpotlightDragState(Record initial) : record_(initial) {}

  // Runs `work(record)` with the record locked, or answers
  // kDragLockUnavailable. An exception leaving `work` refuses every later
  // caller.
  template <class F>
  auto with_lock(F&& work) -> tl::expected<std::invoke_result_t<F&, Record&>, std::string> {
    std::lock_guard lock(mutex_);
    if (refused_) return tl::unexpected(std::string(kDragLockUnavailable));
    const RefuseOnUnwind guard{refused_};
    return work(record_);
  }

 private:
  struct RefuseOnUnwind {
    bool& refused;
    int exceptions = std::uncaught_exceptions();
    ~RefuseOnUnwind() {
      if (std::uncaught_exceptions() > exceptions) refused = true;
    }
  };

  std::mutex mutex_;
  bool refused_ = false;
  Record record_;
};

// The process's one drag record.
SpotlightDragState& spotlight_drag_state();

// With the record locked: the next generation, now the active one.
// Generations are never reused, so a spent counter is a fault that throws.
std::uint32_t next_drag_generation(SpotlightDragState::Record& record);

struct SpotlightDragMove {
  std::int32_t x = 0;  // outer position in physical pixels
  std::int32_t y = 0;
  double scale = 0;  // the scale factor the drag started with
  std::uint32_t generation = 0;
};

// The command bodies, for the window that invoked them. Start, relative move
// and activity-panel drag run on the event-loop thread; move and cancel on
// the async runtime.
CommandResult start_spotlight_drag(platform::Shell& shell, std::string_view window_label,
                                   SpotlightDragState& state);
CommandResult move_spotlight_drag(platform::Shell& shell, std::string_view window_label, SpotlightDragMove move,
                                  SpotlightDragState& state,
                                  std::chrono::steady_clock::duration lifetime = kDragUpdateLifetime);
CommandResult cancel_spotlight_drag(std::string_view window_label, std::uint32_t generation,
                                    SpotlightDragState& state);
CommandResult drag_spotlight_window(platform::Shell& shell, std::string_view window_label, double delta_x,
                                    double delta_y);
CommandResult drag_activity_panel(platform::Shell& shell);

void register_drag_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
