/*
 * Registers and implements the commands that switch, show and hide the app's windows, report its
 * version and update status, and confirm or abort computer use. The window bodies reach the shell
 * through the command context, while the computer-use bodies leave the context unused. Bodies with
 * nothing to report answer null on success.
 */
#include "desktop/commands/windows/window_commands.hpp"

#include "common/logging/logging.hpp"
#include "desktop/commands/windows/window_args.hpp"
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

// The match is exact, so "Chat" is refused. A page has to be listed here before open_main_window
// will emit its event.
constexpr std::array<std::string_view, 3> kMainWindowPages = {"chat", "workspaces", "settings"};

CommandResult null_or(const platform::ShellResult& result) {
  if (!result) return tl::unexpected(result.error());
  return nullptr;
}

CommandResult open_main_window(CommandContext& context, const OpenMainWindowArgs& args) {
  // Only a missing tab means chat; a tab that is present but empty is looked up as it stands and
  // refused.
  const std::string page = args.tab.value_or("chat");
  if (std::ranges::find(kMainWindowPages, page) == kMainWindowPages.end())
    return tl::unexpected(std::string(kUnknownMainWindowPage));
  // The page is chosen before the window comes forward; a refused event leaves
  // the window alone.
  if (auto emitted = emit_main_tab(context.shell, page); !emitted) return tl::unexpected(emitted.error());
  show_main_window(context.shell);
  return nullptr;
}

CommandResult show_spotlight_window(CommandContext& context) {
  // A failed hide is ignored, so the spotlight is still asked to show.
  if (context.shell.has_window(kMainWindow)) (void)context.shell.hide_window(kMainWindow);
  tray_show_spotlight(context.shell);
  return nullptr;
}

CommandResult computer_use_confirm_command(CommandContext&, const ComputerUseConfirmArgs& args) {
  const bool approve = args.approve;
  const auto persist = args.persist;
  const auto request_id = args.request_id;
  // Logged before the call, so an attempt that computer_use_confirm then rejects leaves a line
  // too.
  common::logger(kLogTarget)
      ->info("Computer Use confirmation command approve={} persist={}", approve, persist.value_or("null"));
  auto confirmed = computer_use_confirm(computer_use_slots(), approve, persist, request_id);
  if (!confirmed) return tl::unexpected(confirmed.error());
  return nullptr;
}

// Takes no request id, since it cancels the active chat, and answers null whatever that call
// finds.
CommandResult computer_use_abort(CommandContext&) {
  common::logger(kLogTarget)->warn("Computer Use abort command");
  cancel_active_chat();
  return nullptr;
}

}  // namespace

void register_window_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("version", [](CommandContext&) -> CommandResult { return std::string(kVersion); });
  bodies.add<OpenMainWindowArgs>("open_main_window", open_main_window);
  bodies.add<NoArgs>("show_spotlight_window", show_spotlight_window);
  // Unlike the hide in show_spotlight_window, a failure to hide is reported to the front end here.
  bodies.add<NoArgs>("dismiss_spotlight",
                     [](CommandContext& context) { return null_or(hide_spotlight_window(context.shell)); });
  bodies.add<NoArgs>("dismiss_activity_panel",
                     [](CommandContext& context) { return null_or(hide_activity_panel(context.shell)); });
  bodies.add<NoArgs>("update_status", [](CommandContext& context) -> CommandResult {
    return ordered_result(serialize_update_status(lock_update_state(*context.state.updates)));
  });
  bodies.add<ComputerUseConfirmArgs>("computer_use_confirm", computer_use_confirm_command);
  bodies.add<NoArgs>("computer_use_abort", computer_use_abort);
}

}  // namespace tarvo::desktop
