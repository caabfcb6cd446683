#pragma once

// The chat composer's attachment commands: `chat_pick_attachment_paths` (a
// native file dialog), `chat_stage_attachment` (a picked file, or content
// the front end already holds, into the attachment store),
// `chat_attachment_preview` (an image attachment's thumbnail) and
// `chat_open_attachment_preview` (the stored copy in the desktop's
// application for its type).

#include "desktop/commands/command.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {
class Shell;
}

namespace tarvo::desktop {

inline constexpr std::string_view kAttachmentFilterName = "Images and documents";
inline constexpr std::string_view kSupplyAttachmentSource = "Supply a file path or filename and base64 content";
inline constexpr std::string_view kPreviewUnavailable = "Preview is unavailable for this file type on this platform";

// The open-files dialog, owned by the calling window, offering exactly the
// accepted types: the chosen paths as texts, [] when cancelled.
CommandResult pick_attachment_paths(platform::Shell& shell, std::string_view window_label);

// A path alone, or a name with its base64 data; any other combination is
// refused before anything is read.
CommandResult stage_attachment(const std::optional<std::string>& path, const std::optional<std::string>& name,
                               const std::optional<std::string>& data);

void register_attachment_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
