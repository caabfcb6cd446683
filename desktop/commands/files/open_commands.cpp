/*
 * Registers open_path, whose body copies the path into a blocking task, hands it to the platform
 * opener and answers null, or the opener's own error.
 */
#include "desktop/commands/files/open_commands.hpp"

#include "desktop/commands/files/file_args.hpp"
#include "desktop/operations/shell_operations.hpp"
#include "platform/files/opener.hpp"

#include <string>

namespace tarvo::desktop {

void register_open_commands(CommandBodies& bodies) {
  bodies.add<OpenPathArgs>("open_path", [](CommandContext&, const OpenPathArgs& args) -> CommandResult {
    return run_blocking_command_body([path = args.path]() -> CommandResult {
      if (auto opened = platform::shell_open_path(path); !opened) return tl::unexpected(std::move(opened).error());
      return nullptr;
    });
  });
}

}  // namespace tarvo::desktop
