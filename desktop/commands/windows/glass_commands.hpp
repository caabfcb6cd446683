#pragma once

// `set_spotlight_glass`: the front end reports where its glass panels are,
// and learns whether the material is in place behind them.

#include "desktop/commands/command.hpp"

#include <chrono>
#include <string_view>

namespace tarvo::desktop {

struct GlassRect;

inline constexpr std::string_view kSpotlightUnavailable = "Spotlight window is unavailable";
// How long the command waits for the event loop before it answers that
// nothing was applied.
inline constexpr std::chrono::milliseconds kGlassAnswerWait{2000};

// Applies `rect` to the spotlight on the event-loop thread and answers
// {"applied", "reducedTransparency"}; both false when the loop does not
// answer within `wait`.
CommandResult set_spotlight_glass(platform::Shell& shell, GlassRect rect,
                                  std::chrono::steady_clock::duration wait = kGlassAnswerWait);

void register_glass_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
