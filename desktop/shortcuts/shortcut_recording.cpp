/*
 * Records one key combination through a keyboard filter and returns it as a binding text or as a
 * reason why there is none. record_shortcut checks the conditions, installs the filter, waits
 * until events are really dispatched, tells the window and then polls for a decision. The filter
 * feeds each event to a RecordingState, which tracks the held keys and swallows those of the
 * combination. The first decision stands unless the filter itself fails, whether it comes from the
 * keys or from a cancel, the deadline or lost focus.
 */
#include "desktop/shortcuts/shortcut_recording.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <utility>

namespace tarvo::desktop {
namespace {

using platform::KeyEvent;
using platform::KeyVerdict;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kEscapeKey = 0x1B;

struct NamedKey {
  std::uint32_t key;
  std::string_view name;
};

// Holds the keys outside the four ranges of RangeNames. A code found in neither place and not a
// modifier, such as 0x6C, ends the recording as unsupported.
constexpr std::array kNamedKeys = {
    NamedKey{0x08, "Backspace"},
    NamedKey{0x09, "Tab"},
    NamedKey{0x0D, "Enter"},
    NamedKey{0x13, "Pause"},
    NamedKey{0x14, "CapsLock"},
    NamedKey{0x1B, "Escape"},
    NamedKey{0x20, "Space"},
    NamedKey{0x21, "PageUp"},
    NamedKey{0x22, "PageDown"},
    NamedKey{0x23, "End"},
    NamedKey{0x24, "Home"},
    NamedKey{0x25, "ArrowLeft"},
    NamedKey{0x26, "ArrowUp"},
    NamedKey{0x27, "ArrowRight"},
    NamedKey{0x28, "ArrowDown"},
    NamedKey{0x2C, "PrintScreen"},
    NamedKey{0x2D, "Insert"},
    NamedKey{0x2E, "Delete"},
    NamedKey{0x6A, "NumpadMultiply"},
    NamedKey{0x6B, "NumpadAdd"},
    NamedKey{0x6D, "NumpadSubtract"},
    NamedKey{0x6E, "NumpadDecimal"},
    NamedKey{0x6F, "NumpadDivide"},
    NamedKey{0x90, "NumLock"},
    NamedKey{0x91, "ScrollLock"},
    NamedKey{0xAD, "AudioVolumeMute"},
    NamedKey{0xAE, "AudioVolumeDown"},
    NamedKey{0xAF, "AudioVolumeUp"},
    NamedKey{0xB0, "MediaTrackNext"},
    NamedKey{0xB1, "MediaTrackPrevious"},
    NamedKey{0xB2, "MediaStop"},
    NamedKey{0xB3, "MediaPlayPause"},
    NamedKey{0xBA, "Semicolon"},
    NamedKey{0xBB, "Equal"},
    NamedKey{0xBC, "Comma"},
    NamedKey{0xBD, "Minus"},
    NamedKey{0xBE, "Period"},
    NamedKey{0xBF, "Slash"},
    NamedKey{0xC0, "Backquote"},
    NamedKey{0xDB, "BracketLeft"},
    NamedKey{0xDC, "Backslash"},
    NamedKey{0xDD, "BracketRight"},
    NamedKey{0xDE, "Quote"},
};

// Names of ranges, built once: "0".."9", "A".."Z", "Numpad0".."Numpad9",
// "F1".."F24".
struct RangeNames {
  std::array<std::string, 10> digits;
  std::array<std::string, 26> letters;
  std::array<std::string, 10> numpad;
  std::array<std::string, 24> function;

  RangeNames() {
    for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = std::string(1, static_cast<char>('0' + i));
    for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = std::string(1, static_cast<char>('A' + i));
    // Uses the digit names, so these must be filled first.
    for (std::size_t i = 0; i < numpad.size(); ++i) numpad[i] = "Numpad" + digits[i];
    // Formatted rather than "F" + text: g++ 12 warns (-Wrestrict) about that.
    for (std::size_t i = 0; i < function.size(); ++i) function[i] = fmt::format("F{}", i + 1);
  }
};

const RangeNames& range_names() {
  // The names live in a static object because virtual_key_name hands out views into them.
  static const RangeNames names;
  return names;
}

struct ModifierKeys {
  std::string_view name;
  // The general code of the modifier comes first, then its left and right keys; Super has just the
  // latter two.
  std::array<std::uint32_t, 3> keys;  // 0 fills unused places
};

// In the order they are written in a binding.
constexpr std::array kModifierKeys = {
    ModifierKeys{"Control", {0x11, 0xA2, 0xA3}},
    ModifierKeys{"Alt", {0x12, 0xA4, 0xA5}},
    ModifierKeys{"Shift", {0x10, 0xA0, 0xA1}},
    ModifierKeys{"Super", {0x5B, 0x5C, 0}},
};

// Runs `action` when the scope ends, however it ends.
template <class F>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(F action) : action_(std::move(action)) {}
  // Not copyable, so the action runs exactly once.
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;
  ~AtScopeEnd() { action_(); }

 private:
  F action_;
};

using StopCondition = RecordingState::StopCondition;

// A low-level filter is only called while its thread dispatches events, so
// before listening the recording makes sure that dispatching works: a
// marker sent through the source must come back within a second.
std::optional<ShortcutCaptureResult> wait_recording_ready(platform::KeyboardSource& keyboard,
                                                          const RecordingClock& clock, const StopCondition& stop) {
  // An empty result means ready; a value is the reason to give up. A cancel already made is
  // reported before a marker is sent.
  if (auto stopped = stop()) return stopped;
  if (!keyboard.post_marker()) return recording_unavailable(kReadinessNotPostedMessage);
  const auto until = clock.now() + kReadinessWait;
  while (clock.now() < until) {
    if (auto stopped = stop()) return stopped;
    // The marker has come back. The stop condition gets a last look, since it may have changed
    // during the dispatch, and an empty answer from it means ready.
    if (keyboard.dispatch(kDispatchBatch)) return stop();
    if (auto stopped = stop()) return stopped;
    clock.sleep(kReadinessPoll);
  }
  return recording_unavailable(kPumpNotReadyMessage);
}

}  // namespace

ShortcutCaptureResult shortcut_error_text(std::string_view reason) {
  return {.hotkey = std::nullopt, .reason = std::string(reason), .message = std::nullopt};
}

ShortcutCaptureResult recording_unavailable(std::string_view message) {
  return {.hotkey = std::nullopt, .reason = std::string(kRecordingUnavailable), .message = std::string(message)};
}

nlohmann::ordered_json shortcut_capture_result_json(const ShortcutCaptureResult& result) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // A missing value is written as null, so the three keys are present in every result.
  json["hotkey"] = result.hotkey ? nlohmann::ordered_json(*result.hotkey) : nlohmann::ordered_json(nullptr);
  json["reason"] = result.reason;
  json["message"] = result.message ? nlohmann::ordered_json(*result.message) : nlohmann::ordered_json(nullptr);
  return json;
}

std::optional<std::string_view> virtual_key_name(std::uint32_t key) {
  const RangeNames& names = range_names();
  // Each range is indexed by its distance from the first code: 0x74 - 0x70 = 4 gives function[4],
  // which is "F5".
  if (key >= 0x30 && key <= 0x39) return names.digits[key - 0x30];
  if (key >= 0x41 && key <= 0x5A) return names.letters[key - 0x41];
  if (key >= 0x60 && key <= 0x69) return names.numpad[key - 0x60];
  if (key >= 0x70 && key <= 0x87) return names.function[key - 0x70];
  for (const auto& named : kNamedKeys) {
    if (named.key == key) return named.name;
  }
  return std::nullopt;
}

bool is_modifier_key(std::uint32_t key) {
  for (const auto& modifier : kModifierKeys) {
    for (std::uint32_t code : modifier.keys) {
      // The check for 0 keeps a key code of 0 from matching the filler in Super's row.
      if (code != 0 && code == key) return true;
    }
  }
  return false;
}

std::optional<ShortcutCaptureResult> shortcut_capture_outcome_text(const CaptureOwnerToken& control,
                                                                   Clock::time_point deadline, Clock::time_point now,
                                                                   const std::function<bool()>& window_is_foreground) {
  // The order decides which reason is given when several hold: a cancel wins over the timeout, and
  // the timeout over lost focus. The focus is asked for last, so it is not queried once the
  // session is over anyway.
  if (control.cancel_requested.load()) return shortcut_error_text(kCaptureCancelled);
  if (now >= deadline) return shortcut_error_text(kCaptureTimeout);
  if (!window_is_foreground()) return shortcut_error_text(kCaptureFocusLost);
  return std::nullopt;
}

bool recording_window_is_foreground(const platform::Shell& shell, std::string_view label) {
  // A focus that cannot be read counts as lost, which ends the recording rather than keeping the
  // keyboard.
  return shell.is_window_focused(label).value_or(false);
}

// ---------------------------------------------------------------- the filter

KeyVerdict RecordingState::recording_keyboard_hook(const KeyEvent& event) {
  // A filter that ends up calling itself (a stop condition that pumps
  // events) finds the state in use and stays out of the way.
  if (!active_ || in_use_) return KeyVerdict::pass;
  in_use_ = true;
  // Also runs when handle throws; otherwise the flag would stay set and every later event would
  // pass unseen.
  AtScopeEnd done([this] { in_use_ = false; });
  try {
    return handle(event);
  } catch (...) {
    // No exception leaves through the source's callback. The failure replaces an earlier decision,
    // and the recording loop picks it up in its next round.
    decided_ = recording_unavailable(kRecordingFailedMessage);
    return KeyVerdict::pass;
  }
}

KeyVerdict RecordingState::handle(const KeyEvent& event) {
  // Guards the lookups by key code; a code beyond the table is never looked up in it.
  const bool tracked = event.key < pressed_.size();
  if (!ready_) {
    // The last event of a key counts: down and then up before listening leaves its mark clear,
    // while a key still down makes mark_recording_ready refuse.
    if (tracked) held_before_ready_[event.key] = event.down;
    return KeyVerdict::pass;
  }
  // Held since before the recording listened: never part of a combination.
  if (tracked && held_before_ready_[event.key]) {
    if (!event.down) held_before_ready_.reset(event.key);
    return KeyVerdict::pass;
  }
  // Asked at each event as well as in the loop, so a key that arrives after a cancel is not added
  // to the combination.
  if (!decided_ && stop_) {
    if (auto stopped = stop_()) decided_ = std::move(stopped);
  }
  if (!decided_) {
    // From here on the key is a modifier or has a name, so its code is at most 0xDE. That bounds
    // the unchecked uses of pressed_ below and lets compose rely on a name.
    if (!is_modifier_key(event.key) && !virtual_key_name(event.key)) {
      decided_ = ShortcutCaptureResult{.hotkey = std::nullopt,
                                       .reason = std::string(kUnsupportedKey),
                                       .message = std::string(kUnsupportedKeyMessage)};
      return KeyVerdict::pass;
    }
    if (!event.down) {
      // A release without a recorded press belongs to a key the application saw go down, so the
      // application must see it come up too.
      if (!pressed_[event.key]) return KeyVerdict::pass;
      pressed_.reset(event.key);
    } else {
      // Holding a key sends further down events; these must not count as a new press.
      const bool repeated = pressed_[event.key];
      pressed_.set(event.key);
      // Only the first complete combination counts.
      if (!repeated && !is_modifier_key(event.key) && !pending_) pending_ = compose(event.key);
    }
    // The decision waits for the last release. Control down marks a modifier only, S down makes
    // "Control+S" pending, S up leaves Control held, and Control up empties the set and decides. A
    // modifier pressed and released alone leaves nothing pending, so the recording goes on.
    if (pending_ && pressed_.none()) decided_ = pending_;
    return KeyVerdict::swallow;
  }
  // Decided: the combination's keys stay swallowed until they are released,
  // so that their release does not reach an application that never saw
  // them go down.
  if (tracked && pressed_[event.key]) {
    if (!event.down) pressed_.reset(event.key);
    return KeyVerdict::swallow;
  }
  return KeyVerdict::pass;
}

ShortcutCaptureResult RecordingState::compose(std::uint32_t key) const {
  std::string binding;
  // Follows the table and not the order of pressing: Shift, then Control, then F5 gives
  // "Control+Shift+F5". Left and right keys give the same name, and it is written once even with
  // both held.
  for (const auto& modifier : kModifierKeys) {
    bool down = false;
    for (std::uint32_t code : modifier.keys) down = down || (code != 0 && pressed_[code]);
    if (!down) continue;
    binding += modifier.name;
    binding += '+';
  }
  // Escape alone cancels, while with Control held it is recorded as "Control+Escape". The cancel
  // is pending like a combination, so it takes effect once Escape is released.
  if (key == kEscapeKey && binding.empty()) return shortcut_error_text(kCaptureCancelled);
  // Dereferenced without a check because handle calls this only for keys that have a name.
  binding += *virtual_key_name(key);
  return {.hotkey = std::move(binding), .reason = std::string(kCaptured), .message = std::nullopt};
}

bool RecordingState::mark_recording_ready() {
  // A key still held from before would later send a release that belongs to no recorded press.
  if (held_before_ready_.any()) return false;
  ready_ = true;
  return true;
}

void RecordingState::set_recording_outcome(std::optional<ShortcutCaptureResult> outcome) {
  // An outcome already decided stays, so a timeout that falls while the user is letting go of the
  // keys does not replace the combination.
  if (!decided_ && outcome) decided_ = std::move(outcome);
}

RecordingState::Outcome RecordingState::take_recording_outcome() const {
  // Returns a copy and leaves the state alone, because the loop asks again while the keys are
  // still held.
  return {.decided = decided_, .keys_released = pressed_.none()};
}

void RecordingState::clear_recording_state() {
  // With this off, a filter that is still called passes each event through untouched.
  active_ = false;
  ready_ = false;
  pressed_.reset();
  held_before_ready_.reset();
  pending_.reset();
  decided_.reset();
  // The condition refers to the recording's own frame.
  stop_ = nullptr;
}

// ---------------------------------------------------------------- recording

ShortcutCaptureResult record_shortcut(const ShortcutRecording& recording, RecordingDevices& devices) {
  platform::KeyboardSource& keyboard = devices.keyboard;
  const RecordingClock& clock = devices.clock;
  const CaptureOwnerToken& control = *recording.control;
  const auto window_is_foreground = [&] {
    return recording_window_is_foreground(recording.shell, recording.window_label);
  };

  if (!window_is_foreground()) return shortcut_error_text(kCaptureFocusLost);
  if (!devices.input_desktop_is_default()) return recording_unavailable(kLockedDesktopMessage);
  if (keyboard.any_key_down()) return recording_unavailable(kReleaseAllKeysMessage);
  if (control.cancel_requested.load()) return shortcut_error_text(kCaptureCancelled);

  // The time runs from here, so the wait for readiness is taken out of the user's recording time.
  const Clock::time_point deadline = clock.now() + kRecordingTimeout;
  const StopCondition stop = [&] {
    return shortcut_capture_outcome_text(control, deadline, clock.now(), window_is_foreground);
  };
  // The filter holds the state by a shared handle: should the source fail to
  // let go of it, it finds the state cleared rather than gone.
  auto state = std::make_shared<RecordingState>(stop);
  // Filled before the filter is installed; the ready event further down is built from this slot.
  capture_thread_state() = CaptureSessionState{.shell = &recording.shell,
                                               .window_label = recording.window_label,
                                               .capture_id = recording.capture_id,
                                               .owner = recording.control};
  // Covers each return below. It is declared after `state`, so it runs while that handle is still
  // alive.
  AtScopeEnd dropped([&state] {
    state->clear_recording_state();
    reset_capture_thread_state();
  });

  if (!keyboard.install_filter([state](const KeyEvent& event) { return state->recording_keyboard_hook(event); })) {
    return recording_unavailable(kFilterNotStartedMessage);
  }
  // Exits between the installation and the loop go through here, so that removal is requested
  // before `dropped` clears the state and the thread's slot.
  const auto ended = [&keyboard](ShortcutCaptureResult result) {
    (void)keyboard.remove_filter();
    return result;
  };

  if (auto stopped = wait_recording_ready(keyboard, clock, stop)) return ended(std::move(*stopped));
  // The wait may have lasted up to a second, so the conditions checked at the start are checked
  // again before the state begins to listen.
  if (keyboard.any_key_down()) return ended(recording_unavailable(kReleaseAllKeysMessage));
  if (control.cancel_requested.load()) return ended(shortcut_error_text(kCaptureCancelled));
  if (!window_is_foreground() || !devices.input_desktop_is_default()) {
    return ended(shortcut_error_text(kCaptureFocusLost));
  }
  if (!state->mark_recording_ready()) return ended(recording_unavailable(kReleaseAllKeysMessage));
  // Sent after the state is marked ready: keys pressed in answer to this event are already being
  // recorded. If the window cannot be told, the user would not know to press anything, so the
  // recording ends.
  if (!emit_shortcut_capture_ready(*capture_thread_state())) return ended(recording_unavailable(kNotNotifiedMessage));

  // A locked session also takes the focus away, as far as the user can tell.
  const auto still_focused = [&] { return window_is_foreground() && devices.input_desktop_is_default(); };
  std::optional<Clock::time_point> decided_at;
  ShortcutCaptureResult result;
  while (true) {
    // Offers a cancel, timeout or lost focus even when no key event arrives to make the filter
    // ask. It does nothing once a decision exists.
    state->set_recording_outcome(shortcut_capture_outcome_text(control, deadline, clock.now(), still_focused));
    keyboard.dispatch(kDispatchBatch);
    auto outcome = state->take_recording_outcome();
    if (outcome.decided) {
      // Set in the first round that sees the decision, so the release wait is measured from there
      // and not restarted by later rounds.
      if (!decided_at) decided_at = clock.now();
      // The combination's keys are swallowed until released; a user who
      // keeps holding them gets the keyboard back a moment later anyway.
      if (outcome.keys_released || clock.now() - *decided_at >= kReleaseWait) {
        result = std::move(*outcome.decided);
        break;
      }
    }
    clock.sleep(kRecordingPoll);
  }

  // The result counts only when the filter's removal is confirmed. Otherwise removal is tried once
  // more and the caller hears that recording is unavailable, even if a combination was recorded.
  if (!keyboard.remove_filter()) {
    (void)keyboard.remove_filter();
    return recording_unavailable(kCleanupUnconfirmedMessage);
  }
  return result;
}

}  // namespace tarvo::desktop
