#pragma once

// The computer-use action history as the front end manages it: its state,
// recording on and off, a pause, and clearing recent or all entries. Every
// command answers the history's status, so the front end can redraw from any
// answer.

#include "desktop/commands/command.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kHistoryScopeInvalid = "history scope must be hour, day, or all";

// A pause lasts 1 to 1440 whole minutes; other values are brought into
// that range.
std::int64_t clamp_pause_minutes(std::int64_t minutes);

// The cutoff of a clear: "hour" and "day" back from `now`, "all" none.
// Letter case counts; any other text is kHistoryScopeInvalid.
tl::expected<std::optional<std::chrono::system_clock::time_point>, std::string> history_clear_cutoff(
    std::string_view scope, std::chrono::system_clock::time_point now);

void register_computer_history_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
