#include "desktop/commands/windows/window_commands.hpp"

#include "common/logging/logging.hpp"
#include "desktop/computer_use/cua_confirmation.hpp"
#include "desktop/startup/build_info.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/update/updates.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/window_presentation.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell.hpp"

#include <algorithm>
#include <array>

namespace tarvo::desktop {
namespace {

constexpr std::array<std::string_view, 3> kMainWindowPages = {"chat", "workspaces", "settings"};

CommandResult null_or(const platform::ShellResult& result) {
  if (!result) return tl::unexpected(result.error());
  return nullptr;
}

CommandResult open_main_window(CommandContext& context, const CommandArgs& args) {
  const std::string page = args.optional_text("tab").value_or("chat");
  if (std::ranges::find(kMainWindowPages, page) == kMainWindowPages.end())
    return tl::unexpected(std::string(kUnknownMainWindowPage));
  // The page is chosen before the window comes forward; a refused event leaves
  // the window alone.
  if (auto emitted = emit_main_tab(context.shell, page); !emitted) return tl::unexpected(emitted.error());
  show_main_window(context.shell);
  return nullptr;
}

CommandResult show_spotlight_window(CommandContext& context, const CommandArgs&) {
  if (context.shell.has_window(kMainWindow)) (void)context.shell.hide_window(kMainWindow);
  tray_show_spotlight(context.shell);
  return nullptr;
}

CommandResult computer_use_confirm_command(CommandContext&, const CommandArgs& args) {
  const bool approve = args.boolean("approve");
  const auto persist = args.optional_text("persist");
  const auto request_id = args.unsigned_integer("requestId");
  common::logger(kLogTarget)
      ->info("Computer Use confirmation command approve={} persist={}", approve, persist.value_or("null"));
  auto confirmed = computer_use_confirm(computer_use_slots(), approve, persist, request_id);
  if (!confirmed) return tl::unexpected(confirmed.error());
  return nullptr;
}

CommandResult computer_use_abort(CommandContext&, const CommandArgs&) {
  common::logger(kLogTarget)->warn("Computer Use abort command");
  cancel_active_chat();
  return nullptr;
}

}  // namespace

void register_window_commands(CommandBodies& bodies) {
  bodies.add("version", [](CommandContext&, const CommandArgs&) -> CommandResult { return std::string(kVersion); });
  bodies.add("open_main_window", open_main_window);
  bodies.add("show_spotlight_window", show_spotlight_window);
  bodies.add("dismiss_spotlight",
             [](CommandContext& context, const CommandArgs&) { return null_or(hide_spotlight_window(context.shell)); });
  bodies.add("dismiss_activity_panel",
             [](CommandContext& context, const CommandArgs&) { return null_or(hide_activity_panel(context.shell)); });
  bodies.add("update_status", [](CommandContext& context, const CommandArgs&) -> CommandResult {
    return ordered_result(serialize_update_status(lock_update_state(*context.state.updates)));
  });
  bodies.add("computer_use_confirm", computer_use_confirm_command);
  bodies.add("computer_use_abort", computer_use_abort);
}

}  // namespace tarvo::desktop
