#include "desktop/commands/settings/shortcut_commands.hpp"

#include "assistant/reasoning/reasoning_table.hpp"
#include "common/config_env.hpp"
#include "common/text/unicode.hpp"
#include "common/logging/logging.hpp"
#include "desktop/commands/settings/settings_args.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/shortcuts/shortcut_recording.hpp"
#include "desktop/shortcuts/shortcuts.hpp"
#include "platform/input/keyboard_source_x11.hpp"
#include "platform/session/session_lock.hpp"
#include "platform/shell/shell.hpp"
#include "store/config_variables.hpp"
#include "store/settings.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tarvo::desktop {
namespace {

// Whether the shortcut of `binding` is registered; false when it does not
// parse.
bool registered(const platform::Shell& shell, std::string_view binding) {
  const auto shortcut = shell.parse_shortcut(binding);
  return shortcut && shell.is_shortcut_registered(*shortcut);
}

}  // namespace

CommandResult get_shortcut_settings(const platform::Shell& shell) {
  auto lock = store::settings_lock().lock();
  if (!lock) return tl::unexpected(lock.error().message());
  const std::string spotlight = current_binding(ShortcutAction::spotlight);
  const std::string screenshot = current_binding(ShortcutAction::screenshot);
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  settings["spotlight_hotkey"] = spotlight;
  settings["screenshot_hotkey"] = screenshot;
  settings["default_spotlight_hotkey"] = kDefaultSpotlightHotkey;
  settings["default_screenshot_hotkey"] = kDefaultScreenshotHotkey;
  // One registration for both bindings belongs to the spotlight.
  settings["screenshot_active"] = !same_shortcut(shell, screenshot, spotlight) && registered(shell, screenshot);
  settings["spotlight_active"] = registered(shell, spotlight);
  return ordered_result(settings);
}

CommandResult cancel_shortcut_capture(common::PoisonMutex<ShortcutCaptureState>& registry,
                                      std::string_view window_label, std::string_view capture_id,
                                      std::chrono::steady_clock::time_point now) {
  auto guard = registry.lock();
  if (!guard) return tl::unexpected(guard.error().message());
  if (capture_id.empty() || capture_id.size() > kCaptureIdLimit) {
    return tl::unexpected(std::string(kInvalidCaptureSession));
  }
  ShortcutCaptureState& state = **guard;
  if (const auto& pending = state.pending_capture;
      pending && pending->window_label == window_label && pending->capture_id == capture_id) {
    pending->owner_token->cancel_requested.store(true);
  }
  if (state.cancelled_captures.size() >= kCancelledCaptureLimit) state.cancelled_captures.pop_front();
  state.cancelled_captures.push_back(
      CancelledCapture{.window_label = std::string(window_label), .capture_id = std::string(capture_id), .at = now});
  return nullptr;
}

bool seen_within_30s(std::deque<CancelledCapture>& cancelled, std::string_view window_label,
                     std::string_view capture_id, std::chrono::steady_clock::time_point now) {
  std::erase_if(cancelled, [now](const CancelledCapture& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.at) >= kCancellationMemory;
  });
  for (const CancelledCapture& entry : cancelled) {
    if (entry.window_label == window_label && entry.capture_id == capture_id) return true;
  }
  return false;
}

RecordingDeviceSource system_recording_devices() {
  return {.open_keyboard = []() -> tl::expected<std::shared_ptr<platform::KeyboardSource>, std::string> {
            auto keyboard = platform::open_keyboard_source();
            if (!keyboard) return tl::unexpected(std::move(keyboard.error()));
            return std::shared_ptr<platform::KeyboardSource>(std::move(*keyboard));
          },
          .session_locked = platform::session_locked_hint};
}

namespace {

ShortcutCaptureResult run_recording(platform::Shell& shell, std::string_view window_label,
                                    std::string_view capture_id, const CaptureOwner& owner,
                                    const RecordingDeviceSource& devices) {
  auto keyboard = devices.open_keyboard();
  if (!keyboard) {
    common::logger(kLogTarget)->warn("shortcut recording has no keyboard error={}", keyboard.error());
    return recording_unavailable(kFilterNotStartedMessage);
  }
  platform::SessionLockWatch lock(devices.session_locked);
  RecordingDevices recording_devices{.keyboard = **keyboard, .input_desktop_is_default = [&lock] {
                                       return !lock.locked();
                                     }};
  return record_shortcut(ShortcutRecording{.shell = shell,
                                           .window_label = std::string(window_label),
                                           .capture_id = std::string(capture_id),
                                           .control = owner},
                         recording_devices);
}

}  // namespace

CommandResult capture_shortcut(platform::Shell& shell, common::PoisonMutex<ShortcutCaptureState>& registry,
                               std::string_view window_label, std::string_view capture_id,
                               const RecordingDeviceSource& devices) {
  if (capture_id.empty() || capture_id.size() > kCaptureIdLimit) {
    return tl::unexpected(std::string(kInvalidCaptureSession));
  }
  if (!recording_window_is_foreground(shell, window_label)) {
    return ordered_result(shortcut_capture_result_json(shortcut_error_text(kCaptureFocusLost)));
  }
  auto owner = std::make_shared<CaptureOwnerToken>();
  // Declared before the lock, so the slot is released only after the lock is.
  std::optional<PendingCaptureGuard> session;
  {
    auto guard = registry.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    ShortcutCaptureState& state = **guard;
    if (seen_within_30s(state.cancelled_captures, window_label, capture_id, std::chrono::steady_clock::now())) {
      return ordered_result(shortcut_capture_result_json(shortcut_error_text(kCaptureCancelled)));
    }
    if (state.pending_capture) return tl::unexpected(std::string(kRecordingAlreadyActive));
    state.pending_capture = PendingCapture{
        .window_label = std::string(window_label), .capture_id = std::string(capture_id), .owner_token = owner};
    session.emplace(registry, owner);
  }
  return run_blocking([&]() -> CommandResult {
    return ordered_result(shortcut_capture_result_json(run_recording(shell, window_label, capture_id, owner, devices)));
  });
}

nlohmann::ordered_json reasoning_capabilities_record(std::string_view model) {
  // Only a blank name falls back; a name with spaces around it is passed on
  // as given, and the table does its own trimming.
  std::string name(model);
  if (common::trim_white_space(model).empty()) {
    name = common::ConfigEnv::instance().get(store::kTarvoLlmModel).value_or(std::string(kDefaultChatModel));
  }
  const assistant::ReasoningCapabilities capabilities = assistant::reasoning_capabilities_for_model(name);
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["efforts"] = nlohmann::ordered_json::array();
  for (std::string_view effort : capabilities.efforts) record["efforts"].push_back(effort);
  record["known"] = capabilities.known;
  record["summary_supported"] = capabilities.summary_supported;
  return record;
}

void register_shortcut_commands(CommandBodies& bodies, RecordingDeviceSource devices) {
  bodies.add<NoArgs>("get_shortcut_settings", [](CommandContext& context) -> CommandResult {
    return get_shortcut_settings(context.shell);
  });
  // Never carries a confirmation: a change that needs one goes through
  // `set_shortcut`.
  bodies.add<SetSpotlightHotkeyArgs>(
      "set_spotlight_hotkey", [](CommandContext& context, const SetSpotlightHotkeyArgs& args) -> CommandResult {
        return apply_shortcut_settings(context.shell, "spotlight", args.hotkey, std::nullopt);
      });
  bodies.add<SetShortcutArgs>("set_shortcut",
                              [](CommandContext& context, const SetShortcutArgs& args) -> CommandResult {
                                return apply_shortcut_settings(context.shell, args.target, args.hotkey,
                                                               args.override_confirmed);
                              });
  bodies.add<CaptureShortcutArgs>(
      "capture_shortcut",
      [devices = std::move(devices)](CommandContext& context, const CaptureShortcutArgs& args) -> CommandResult {
        return capture_shortcut(context.shell, shortcut_capture_state(), context.window_label, args.capture_id,
                                devices);
      });
  bodies.add<CancelShortcutCaptureArgs>(
      "cancel_shortcut_capture",
      [](CommandContext& context, const CancelShortcutCaptureArgs& args) -> CommandResult {
        return cancel_shortcut_capture(shortcut_capture_state(), context.window_label, args.capture_id,
                                       std::chrono::steady_clock::now());
      });
  bodies.add<ReasoningCapabilitiesArgs>(
      "reasoning_capabilities", [](CommandContext&, const ReasoningCapabilitiesArgs& args) -> CommandResult {
        return ordered_result(reasoning_capabilities_record(args.model));
      });
}

}  // namespace tarvo::desktop
