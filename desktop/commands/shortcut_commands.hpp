#pragma once

// The synchronous commands of the shortcut settings screen and the model
// picker: `get_shortcut_settings`, `set_spotlight_hotkey`, `set_shortcut`,
// `cancel_shortcut_capture` and `reasoning_capabilities`.

#include "desktop/commands/command.hpp"
#include "desktop/shortcut_capture_state.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace tarvo::platform {
class Shell;
}

namespace tarvo::desktop {

inline constexpr std::string_view kInvalidCaptureSession = "Invalid capture session";
inline constexpr std::size_t kCaptureIdLimit = 128;
// Used when the caller names no model and TARVO_LLM_MODEL is unset.
inline constexpr std::string_view kDefaultChatModel = "rvz-5.4-mini-2026-03-17";

// The bindings in force, the defaults, and whether each is registered for
// its action; read under the settings lock so that a change is never seen
// half done.
CommandResult get_shortcut_settings(const platform::Shell& shell);

// Stops the recording of `window_label` whose id is `capture_id`, if there
// is one, and remembers the cancellation either way, so that a cancel that
// overtakes its own `capture_shortcut` still counts.
CommandResult cancel_shortcut_capture(common::PoisonMutex<ShortcutCaptureState>& registry,
                                      std::string_view window_label, std::string_view capture_id,
                                      std::chrono::steady_clock::time_point now);

// {"efforts", "known", "summary_supported"} of the named model; a name of
// white space only means the configured chat model.
nlohmann::ordered_json reasoning_capabilities_record(std::string_view model);

void register_shortcut_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
