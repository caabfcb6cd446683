#pragma once

// The windows' views of files inside the user's folders: a bounded PNG
// preview of an image, the checked page images of a presentation, and a
// workspace's indexed files. The previews check their paths against the
// authorised roots (and, for what they only read, the program's folder of
// document checks, where rendered pages live) with a pooled reader first and
// do their file work after releasing it, so a large image never holds up
// other reading commands.

#include "desktop/commands/command.hpp"

namespace tarvo::desktop {

// `artifact_image_preview`, `presentation_previews` and `list_files`.
void register_file_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
