#include "desktop/commands/capture_commands.hpp"

#include "desktop/operations/shell_operations.hpp"
#include "desktop/screenshot/capture_check.hpp"
#include "desktop/state/app_state.hpp"

namespace tarvo::desktop {

namespace {

// The identity reads only file metadata, so it is taken in the task; a
// failure there touches no store.
CommandResult desktop_capture_check_status(CommandContext& context, const CommandArgs&) {
  auto identity = current_exe_identity();
  if (!identity) return tl::unexpected(std::move(identity).error());
  SharedStore reader = context.state.ui_readers->ui_reader();
  return run_blocking([reader = std::move(reader), identity = std::move(*identity)]() -> CommandResult {
    auto tested = read_capture_check(reader, identity);
    if (!tested) return tl::unexpected(std::move(tested).error());
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["tested_for_build"] = *tested;
    return ordered_result(json);
  });
}

}  // namespace

void register_capture_commands(CommandBodies& bodies) {
  bodies.add("desktop_capture_check_status", desktop_capture_check_status);
}

}  // namespace tarvo::desktop
