#pragma once

// The windows' questions to the file index outside a chat turn: the plain
// full-text search, a question answered from the indexed documents, the
// suggested questions, and the path behind one hit. The reading bodies take
// the next interface reader; `ask` opens a connection of its own and holds a
// shared work-gate token for its whole run, so no update installs under it.

#include "desktop/commands/command.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::desktop {

// Passages `ask` retrieves: 5 when the front end names none, at least 1.
std::uint64_t ask_citation_count(std::optional<std::uint64_t> k);

// Suggestions `ask_recommendations` offers: 6 when none asked for, else
// within 3..12.
std::uint64_t recommendation_count(std::optional<std::uint64_t> limit);

// `search_fts`, `ask`, `ask_recommendations` and `get_file_path`.
void register_search_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
