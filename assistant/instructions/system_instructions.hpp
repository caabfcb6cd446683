#pragma once

// The instructions text of a chat turn: who the assistant is and how it
// behaves, the response layout the user chose, the workspace grounding, the
// tool guide, the user's home and authorised folders, the number of indexed
// files, the local date and time, and the link contract. Built afresh for
// every turn, so a changed setting takes effect on the next one.

#include "assistant/turn/chat_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Indexed files of the scope's workspace: every file when the scope is
// absent, none for -1.
inline constexpr std::string_view kIndexedFileCountQuery =
    "SELECT count(*) FROM files f JOIN roots r ON r.id=f.root_id WHERE (?1 IS NULL OR r.workspace_id=?1)";

// Reads the calling thread's workspace scope and extra roots, the layout
// setting, the computer-use switch, the home folder and the local clock;
// writes nothing. Fails only when the authorised roots cannot be loaded
// (`ToolFailed` for "workspace_context" with the loader's message); a file
// count that cannot be read counts 0.
tl::expected<std::string, ChatError> build_system_instructions(
    store::Connection& connection, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tarvo::assistant
