/*
 * Answers the front end's questions about computer use and changes its settings. Bodies that touch
 * the settings store, the desktop permissions or the computer-use service hand their work to
 * run_blocking as a lambda, while the sandbox and display checks answer directly. The switch is
 * read through an interface reader; setting it and forgetting the approvals lock the shared store
 * connection instead. Failures travel as text in the CommandResult, and the registration at the
 * end ties the bodies to their command names.
 */
#include "desktop/commands/computer_use/computer_use_commands.hpp"

#include "cua/client/approvals/computer_use_switch.hpp"
#include "desktop/commands/computer_use/computer_use_args.hpp"
#include "desktop/computer_use/cua_backend.hpp"
#include "desktop/operations/shell_operations.hpp"
#include "desktop/state/app_state.hpp"
#include "memory/app_settings.hpp"
#include "platform/capture/screen_capture.hpp"

#include <array>

namespace tarvo::desktop {

namespace {

constexpr std::string_view kPlatform = "linux";

// Indexed by the decoded argument's kind.index, so the order here must match the order that
// argument uses: 0 is screenshot, 1 desktop_screen, 2 accessibility. A reordering would still
// compile and ask for a different permission.
constexpr std::array<DesktopPermissionKind, 3> kPermissionKinds = {
    DesktopPermissionKind::screenshot, DesktopPermissionKind::desktop_screen, DesktopPermissionKind::accessibility};

// Gives the two commands that act on permissions the same record as desktop_permissions_status, so
// the front end reads one shape; an error's text passes through unchanged.
CommandResult permission_result(const tl::expected<PermissionStatus, std::string>& status) {
  if (!status) return tl::unexpected(status.error());
  return ordered_result(serialize_permission_status(*status));
}

// ---- the switch and the approvals

CommandResult computer_use_is_enabled(CommandContext& context) {
  // The reader is picked before the task starts but locked inside it, so any wait for the lock
  // falls on the task.
  return run_blocking([reader = context.state.ui_readers->ui_reader()]() -> CommandResult {
    auto guard = reader.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    return cua_client::computer_use_enabled((*guard)->connection);
  });
}

CommandResult computer_use_set_enabled(CommandContext& context, const ComputerUseSetEnabledArgs& args) {
  return run_blocking([writer = context.state.store, enabled = args.enabled]() -> CommandResult {
    auto guard = writer.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    // The switch is stored as text: true writes "1" and false writes "0".
    if (auto written = memory::set_app_setting((*guard)->connection, cua_client::kComputerUseSetting,
                                               enabled ? "1" : "0");
        !written) {
      return tl::unexpected(memory::fmt_memory_error(written.error()));
    }
    return nullptr;
  });
}

CommandResult computer_use_clear_app_approvals(CommandContext& context) {
  return run_blocking([writer = context.state.store]() -> CommandResult {
    auto guard = writer.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    // Deletion goes by key prefix, so one call forgets the approvals of all apps. Any other
    // setting stored under that prefix would go with them.
    auto deleted = memory::delete_app_settings_with_prefix((*guard)->connection, cua_client::kAppApprovalPrefix);
    if (!deleted) return tl::unexpected(memory::fmt_memory_error(deleted.error()));
    return *deleted;
  });
}

// ---- desktop permissions

CommandResult desktop_permissions_status(CommandContext&) {
  return run_blocking([]() -> CommandResult {
    return ordered_result(serialize_permission_status(desktop_permission_snapshot()));
  });
}

CommandResult desktop_request_permission(CommandContext&, const DesktopRequestPermissionArgs& args) {
  // at() checks the range: an index of 3 or more throws before any task is started, and the
  // dispatcher answers it as an internal error.
  const DesktopPermissionKind kind = kPermissionKinds.at(args.kind.index);
  return run_blocking([kind]() -> CommandResult { return permission_result(ask_desktop_permission(kind)); });
}

CommandResult desktop_configure_permissions(CommandContext&) {
  return run_blocking([]() -> CommandResult { return permission_result(configure_desktop_permissions()); });
}

// ---- availability

// The check is quick once it has succeeded, so it runs in the task.
CommandResult sandbox_status(CommandContext&) {
  // Only success or failure of the check is kept. A failed check is still a successful command,
  // with "available" false and no reason given.
  return ordered_result(sandbox_status_record(verify_shell_components().has_value()));
}

CommandResult computer_use_available(CommandContext&) { return platform::has_any_display(); }

// Unlike the desktop permissions, these ask the service itself: without it
// there is no answer.
CommandResult computer_use_permissions(CommandContext&) {
  return run_blocking([]() -> CommandResult {
    // The connection comes before the question, and `client` stays in scope until the record is
    // built. A failure of either step becomes the command's error.
    auto client = connect_cua_service(kPermissionImageLongEdge);
    if (!client) return tl::unexpected(std::move(client).error());
    auto info = cua_backend_info_service();
    if (!info) return tl::unexpected(std::move(info).error());
    return ordered_result(serialize_computer_use_permissions(*info));
  });
}

}  // namespace

// The ordered object keeps insertion order, so "available" is written before "platform".
nlohmann::ordered_json sandbox_status_record(bool available) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["available"] = available;
  json["platform"] = kPlatform;
  return json;
}

// The dispatcher finds a body by the name in its command table, so these strings must match the
// table's exactly; a row without a body is answered "Command {} not found".
void register_computer_use_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("computer_use_is_enabled", computer_use_is_enabled);
  bodies.add<ComputerUseSetEnabledArgs>("computer_use_set_enabled", computer_use_set_enabled);
  bodies.add<NoArgs>("computer_use_clear_app_approvals", computer_use_clear_app_approvals);
  bodies.add<NoArgs>("desktop_permissions_status", desktop_permissions_status);
  bodies.add<DesktopRequestPermissionArgs>("desktop_request_permission", desktop_request_permission);
  bodies.add<NoArgs>("desktop_configure_permissions", desktop_configure_permissions);
  bodies.add<NoArgs>("sandbox_status", sandbox_status);
  bodies.add<NoArgs>("computer_use_available", computer_use_available);
  // Requesting asks nothing more on this platform.
  bodies.add<NoArgs>("computer_use_permissions", computer_use_permissions);
  bodies.add<NoArgs>("computer_use_request_permissions", computer_use_permissions);
}

}  // namespace tarvo::desktop
