#include "desktop/commands/update_commands.hpp"

#include "desktop/app_state.hpp"

namespace tarvo::desktop {

CommandResult install_update(AppState& state) {
  auto gate = work_gate_enter_exclusive(state.work_gate);
  if (!gate) return tl::unexpected(std::move(gate).error());
  auto updates = state.updates->state().lock();
  if (!updates) return tl::unexpected(std::string(kUpdateUnavailable));
  // Only a completed download makes the phase "ready" with a package, and
  // nothing downloads in this build.
  return tl::unexpected(update_not_ready_error());
}

void register_update_commands(CommandBodies& bodies) {
  bodies.add("update_install", [](CommandContext& context, const CommandArgs&) -> CommandResult {
    return install_update(context.state);
  });
}

}  // namespace tarvo::desktop
