#pragma once

// The commands of the shortcut settings screen and the model picker:
// `get_shortcut_settings`, `set_spotlight_hotkey`, `set_shortcut`,
// `capture_shortcut`, `cancel_shortcut_capture` and `reasoning_capabilities`.

#include "desktop/commands/command.hpp"
#include "desktop/shortcuts/shortcut_capture_state.hpp"
#include "platform/input/keyboard_source.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::platform {
class Shell;
}

namespace tarvo::desktop {

inline constexpr std::string_view kInvalidCaptureSession = "Invalid capture session";
inline constexpr std::string_view kRecordingAlreadyActive = "Shortcut recording is already active";
// How long a cancellation still stops a recording that starts after it.
inline constexpr std::chrono::seconds kCancellationMemory{30};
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

// Forgets the cancellations 30 whole seconds old or older (one stamped
// after `now` stays), then tells whether `window_label` cancelled
// `capture_id` among the rest. Called with the registry locked.
bool seen_within_30s(std::deque<CancelledCapture>& cancelled, std::string_view window_label,
                     std::string_view capture_id, std::chrono::steady_clock::time_point now);

// Where a recording gets its keyboard and learns whether the session is
// locked; tests hand in the headless keyboard and a lock of their own.
struct RecordingDeviceSource {
  std::function<tl::expected<std::shared_ptr<platform::KeyboardSource>, std::string>()> open_keyboard;
  std::function<bool()> session_locked;
};
// The display's keyboard and logind's lock state.
RecordingDeviceSource system_recording_devices();

// Records the next key combination for `window_label`, which must have the
// focus: one recording at a time in the whole process, none for a capture
// id cancelled during the last 30 seconds. Answers the recording's
// {"hotkey", "reason", "message"}. Blocks for the whole recording, on the
// blocking-task pool.
CommandResult capture_shortcut(platform::Shell& shell, common::PoisonMutex<ShortcutCaptureState>& registry,
                               std::string_view window_label, std::string_view capture_id,
                               const RecordingDeviceSource& devices);

// {"efforts", "known", "summary_supported"} of the named model; a name of
// white space only means the configured chat model.
nlohmann::ordered_json reasoning_capabilities_record(std::string_view model);

void register_shortcut_commands(CommandBodies& bodies, RecordingDeviceSource devices = system_recording_devices());

}  // namespace tarvo::desktop
