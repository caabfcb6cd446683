#pragma once

// The values the user set in the controls of an answer's widgets, and the
// chat's response layout. Reading goes through the next interface reader in
// turn; a change holds the program's one writer connection for its whole
// body, so two changes never interleave.
//
// `chat_ui_patch` saves only what the widget's stored definition accepts: a
// patch it refuses fails with the check's own text and writes nothing. The
// layout is the app setting "chat.layout", "auto" until first set.

#include "desktop/commands/command.hpp"

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kAutoLayout = "auto";
inline constexpr std::string_view kUnknownResponseLayout = "Unknown response layout";

// `chat_ui_get`, `chat_ui_patch`, `chat_layout_get` and `chat_layout_set`.
void register_chat_ui_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
