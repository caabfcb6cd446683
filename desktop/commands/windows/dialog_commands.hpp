#pragma once

// Native dialogs opened by commands, and `pick_spotlight_folder`. A dialog
// blocks a thread of the blocking pool until the user closes it, never the
// event loop, so the windows stay responsive meanwhile.

#include "desktop/commands/command.hpp"
#include "desktop/windows/window_presentation.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {
class Shell;
}

namespace tarvo::desktop {

// Runs `dialog` on the blocking pool for the window `window_label`. Opened
// from the spotlight, the picker flag is raised first, so that losing the
// focus to the dialog does not hide the spotlight; once the dialog has ended
// (however it ended) the event loop gives the spotlight its focus back, if it
// is still visible, and then lowers the flag, at once when the loop is gone.
CommandResult run_window_dialog(platform::Shell& shell, std::string_view window_label,
                                std::function<CommandResult()> dialog,
                                WindowPresentation& presentation = window_presentation());

// A chosen path as the front end gets it: bytes that are not UTF-8 become
// U+FFFD.
std::string dialog_path_text(const std::filesystem::path& path);

// The folder picker of `pick_spotlight_folder`, owned by the calling window
// and titled `title` (the window's words; none: the shell's own): the chosen
// folder as text, null when cancelled.
CommandResult pick_folder_with_dialog(platform::Shell& shell, std::string_view window_label,
                                      std::optional<std::string> title = std::nullopt);

void register_dialog_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
