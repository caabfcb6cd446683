#pragma once

// Recording the next key combination the user presses, for the settings
// screen. The recording filters the whole keyboard while it listens, so the
// combination reaches neither other applications nor the program's own
// global shortcuts, and it ends when a combination has been pressed and
// released, Escape alone is pressed, the cancel flag is set, 15 seconds have
// passed, or the requesting window loses the focus. Its binding is only a
// proposal: apply_shortcut_settings() decides whether it can be used.
//
// One recording runs on the calling thread from start to end; the keyboard
// filter runs on the same thread, inside the source's dispatch().

#include "desktop/shortcuts/shortcut_capture_state.hpp"
#include "platform/input/keyboard_source.hpp"
#include "platform/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarvo::desktop {

// ---- the outcome

inline constexpr std::string_view kCaptured = "captured";
inline constexpr std::string_view kCaptureCancelled = "cancelled";
inline constexpr std::string_view kCaptureTimeout = "timeout";
inline constexpr std::string_view kCaptureFocusLost = "focus_lost";
inline constexpr std::string_view kUnsupportedKey = "unsupported_key";
inline constexpr std::string_view kRecordingUnavailable = "unavailable";

inline constexpr std::string_view kUnsupportedKeyMessage = "This key cannot be registered as a global shortcut";
inline constexpr std::string_view kLockedDesktopMessage =
    "Shortcut recording is unavailable on a locked or secure desktop";
inline constexpr std::string_view kReleaseAllKeysMessage = "Release all keys, then start recording again";
inline constexpr std::string_view kFilterNotStartedMessage = "Could not start native shortcut recording";
inline constexpr std::string_view kReadinessNotPostedMessage = "Could not post recording readiness message";
inline constexpr std::string_view kPumpNotReadyMessage = "Recording message pump did not become ready";
inline constexpr std::string_view kNotNotifiedMessage = "Could not notify the recording interface";
inline constexpr std::string_view kCleanupUnconfirmedMessage = "Could not confirm recording filter cleanup";
inline constexpr std::string_view kRecordingFailedMessage = "Native shortcut recording failed";

struct ShortcutCaptureResult {
  std::optional<std::string> hotkey;  // only when `reason` is "captured"
  std::string reason;
  std::optional<std::string> message;

  bool operator==(const ShortcutCaptureResult&) const = default;
};

// A result whose reason is `reason`, without hotkey or message.
ShortcutCaptureResult shortcut_error_text(std::string_view reason);
// Reason "unavailable" with `message`.
ShortcutCaptureResult recording_unavailable(std::string_view message);

// {"hotkey", "reason", "message"} in that order, absent values as null.
nlohmann::ordered_json shortcut_capture_result_json(const ShortcutCaptureResult& result);

// ---- keys (virtual-key codes)

// The name a key has in a binding ("A", "7", "F5", "Space", "Numpad3",
// "BracketLeft", ...); none for modifiers and for keys without a name.
std::optional<std::string_view> virtual_key_name(std::uint32_t key);
// Shift, Control, Alt and Super keys, either side.
bool is_modifier_key(std::uint32_t key);

// ---- timing

inline constexpr std::chrono::seconds kRecordingTimeout{15};
inline constexpr std::chrono::milliseconds kReleaseWait{250};
inline constexpr std::chrono::milliseconds kRecordingPoll{5};
inline constexpr std::chrono::seconds kReadinessWait{1};
inline constexpr std::chrono::milliseconds kReadinessPoll{1};
inline constexpr std::size_t kDispatchBatch = 64;

// Where a recording reads the time and waits; tests put in a clock of their
// own so that waiting 15 seconds takes none.
struct RecordingClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
  };
};

// The stop conditions, in their order: the cancel flag, the deadline, the
// window test (asked only when the others do not hold).
std::optional<ShortcutCaptureResult> shortcut_capture_outcome_text(
    const CaptureOwnerToken& control, std::chrono::steady_clock::time_point deadline,
    std::chrono::steady_clock::time_point now, const std::function<bool()>& window_is_foreground);

// Whether the window is one of the program's and has the focus.
bool recording_window_is_foreground(const platform::Shell& shell, std::string_view label);

// ---- the state the keyboard filter keeps

class RecordingState {
 public:
  using StopCondition = std::function<std::optional<ShortcutCaptureResult>()>;

  // `stop` is asked by the filter for every event until a result is decided.
  explicit RecordingState(StopCondition stop) : stop_(std::move(stop)) {}

  // The keyboard filter. Before readiness it only notes which keys are
  // down; then it swallows the keys of the first combination until they are
  // released, and passes everything else on. Once cleared it passes
  // everything on.
  platform::KeyVerdict recording_keyboard_hook(const platform::KeyEvent& event);

  // False when a key that went down before readiness is still marked.
  bool mark_recording_ready();
  // Records `outcome` only when no result is decided yet.
  void set_recording_outcome(std::optional<ShortcutCaptureResult> outcome);

  struct Outcome {
    std::optional<ShortcutCaptureResult> decided;
    bool keys_released = false;  // no key of the combination is still down
  };
  Outcome take_recording_outcome() const;

  // The recording is over; drops the stop condition and every key.
  void clear_recording_state();

 private:
  platform::KeyVerdict handle(const platform::KeyEvent& event);
  ShortcutCaptureResult compose(std::uint32_t key) const;

  std::bitset<256> pressed_;
  std::bitset<256> held_before_ready_;
  bool active_ = true;
  bool ready_ = false;
  bool in_use_ = false;
  std::optional<ShortcutCaptureResult> pending_;
  std::optional<ShortcutCaptureResult> decided_;
  StopCondition stop_;
};

// ---- one recording

struct ShortcutRecording {
  platform::Shell& shell;
  std::string window_label;  // the window that asked; gets the ready event
  std::string capture_id;
  CaptureOwner control;  // its cancel flag stops the recording
};

struct RecordingDevices {
  platform::KeyboardSource& keyboard;
  // False while the session is locked or a secure prompt has the input.
  std::function<bool()> input_desktop_is_default;
  RecordingClock clock{};
};

// Runs the whole recording; returns about 15.25 seconds after it starts
// listening at the latest. The keyboard filter is removed on every way out
// and the calling thread's capture state is emptied.
ShortcutCaptureResult record_shortcut(const ShortcutRecording& recording, RecordingDevices& devices);

}  // namespace tarvo::desktop
