#pragma once

// The tool list a chat turn works with: the catalogue as built, without
// cua_repl unless computer use is switched on, and with the render_ui
// description reworded when the user chose the Simple response layout.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/instructions/instruction_texts.hpp"
#include "assistant/offer/tool_definition.hpp"
#include "store/connection.hpp"

namespace tarvo::assistant {

// tool_catalog_build(owner_key), then every cua_repl entry removed unless
// computer use is on (cua_client::computer_use_enabled; the others keep
// their order), then, when the app setting chat.layout reads exactly
// "simple", the first render_ui entry's description in its Simple-layout
// wording. A failed read leaves the list as built.
std::vector<ToolDefinition> turn_tool_definitions(store::Connection& connection, std::optional<std::string> owner_key);

}  // namespace tarvo::assistant
