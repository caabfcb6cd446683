/*
 * Takes screen pictures for the chat and keeps track of whether capture has worked for the running
 * executable. Both capturing commands take the picture first, in the calling task, and leave only
 * the storing to run_blocking. Verification records the executable's identity, and the status
 * command later looks up that same kind of identity.
 */
#include "desktop/commands/chat/capture_commands.hpp"

#include "desktop/commands/records.hpp"
#include "desktop/operations/shell_operations.hpp"
#include "desktop/screenshot/capture_check.hpp"
#include "desktop/state/app_state.hpp"

namespace tarvo::desktop {

namespace {

// The identity reads only file metadata, so it is taken in the task; a
// failure there touches no store.
CommandResult desktop_capture_check_status(CommandContext& context) {
  auto identity = current_exe_identity();
  if (!identity) return tl::unexpected(std::move(identity).error());
  // The lookup needs no writing, so it uses a reader from the pool; recording the check uses the
  // main store instead.
  SharedStore reader = context.state.ui_readers->ui_reader();
  return run_blocking([reader = std::move(reader), identity = std::move(*identity)]() -> CommandResult {
    auto tested = read_capture_check(reader, identity);
    if (!tested) return tl::unexpected(std::move(tested).error());
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["tested_for_build"] = *tested;
    return ordered_result(json);
  });
}

// The picture is stored under a name made from the local clock when the
// import runs.
CommandResult chat_capture_screenshot(CommandContext& context, const ScreenCaptureDevices& devices) {
  auto png = capture_chat_screenshot(context.shell, context.window_label, devices);
  if (!png) return tl::unexpected(std::move(png).error());
  // The picture is moved into the task rather than copied, so png must not be used after this
  // point.
  return run_blocking([png = std::move(*png)]() -> CommandResult {
    auto attachment = import_chat_screenshot(png);
    if (!attachment) return tl::unexpected(std::move(attachment).error());
    return ordered_result(serialize_attachment_record(*attachment));
  });
}

CommandResult desktop_verify_capture(CommandContext& context, const ScreenCaptureDevices& devices) {
  auto png = capture_chat_screenshot(context.shell, context.window_label, devices);
  if (!png) return tl::unexpected(std::move(png).error());
  // A capture that succeeds but holds no bytes does not count as proof, so nothing is recorded for
  // it.
  if (png->empty()) return tl::unexpected(std::string(kScreenshotEmpty));
  auto identity = current_exe_identity();
  if (!identity) return tl::unexpected(std::move(identity).error());
  return run_blocking([writer = context.state.store, identity = std::move(*identity)]() -> CommandResult {
    if (auto recorded = record_capture_check(identity, writer); !recorded) {
      return tl::unexpected(std::move(recorded).error());
    }
    // Success carries no data, so the answer is a JSON null.
    return nullptr;
  });
}

}  // namespace

// The devices are copied into each handler, so the caller's value need not outlive registration.
void register_capture_commands(CommandBodies& bodies, ScreenCaptureDevices devices) {
  bodies.add<NoArgs>("chat_capture_screenshot", [devices](CommandContext& context) {
    return chat_capture_screenshot(context, devices);
  });
  bodies.add<NoArgs>("desktop_verify_capture", [devices](CommandContext& context) {
    return desktop_verify_capture(context, devices);
  });
  bodies.add<NoArgs>("desktop_capture_check_status", desktop_capture_check_status);
}

}  // namespace tarvo::desktop
