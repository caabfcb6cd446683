#include "desktop/commands/windows/dialog_commands.hpp"

#include "common/text/unicode.hpp"
#include "desktop/commands/windows/window_args.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/shell/shell.hpp"

#include <utility>

namespace tarvo::desktop {

CommandResult run_window_dialog(platform::Shell& shell, std::string_view window_label,
                                std::function<CommandResult()> dialog, WindowPresentation& presentation) {
  const bool from_spotlight = window_label == kSpotlightWindow;
  if (from_spotlight) presentation.spotlight_picker_open.exchange(true);
  CommandResult result = run_blocking(std::move(dialog));
  if (from_spotlight) {
    // The flag goes down after the focus request is queued, so the focus
    // change that follows finds it down and the spotlight behaves as usual.
    auto posted = shell.post([&shell, &presentation] {
      refocus_spotlight(shell);
      presentation.spotlight_picker_open.exchange(false);
    });
    if (!posted) presentation.spotlight_picker_open.exchange(false);
  }
  return result;
}

std::string dialog_path_text(const std::filesystem::path& path) { return common::lossy_utf8(path.native()); }

CommandResult pick_folder_with_dialog(platform::Shell& shell, std::string_view window_label,
                                      std::optional<std::string> title) {
  // A window that does not exist (any more) gets a dialog without an owner.
  platform::FolderDialog request{.title = std::move(title)};
  if (shell.has_window(window_label)) request.owner = std::string(window_label);
  auto chosen = shell.dialogs().pick_folder(request);
  if (!chosen) return tl::unexpected(std::move(chosen).error());
  if (!*chosen) return nullptr;
  return dialog_path_text(**chosen);
}

void register_dialog_commands(CommandBodies& bodies) {
  bodies.add<PickSpotlightFolderArgs>(
      "pick_spotlight_folder", [](CommandContext& context, const PickSpotlightFolderArgs& args) -> CommandResult {
        platform::Shell& shell = context.shell;
        const std::string label = context.window_label;
        return run_window_dialog(shell, label, [&shell, label, title = args.title] {
          return pick_folder_with_dialog(shell, label, title);
        });
      });
}

}  // namespace tarvo::desktop
