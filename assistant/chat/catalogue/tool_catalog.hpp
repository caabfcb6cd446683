#pragma once

// The tool catalogue of a chat turn: every tool the assistant can offer the
// model, in one fixed order, and the on-demand loading that keeps the first
// request small: preloaded tools are sent at once, the others are named in
// the enum of a per-turn load_tools tool and join the offer once the model
// loads them. The texts, schemas and request forms are made once per
// process; each turn gets its own copy with its own handlers.
//
//   std::vector<ToolDefinition> tools = tool_catalog_build(owner_key);
//   std::vector<nlohmann::json> offered = load_tools_definition(tools, selection);
//   ... after a load_tools call that succeeded:
//   apply_loaded_tools(offered, tools, result);

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::size_t kToolCatalogSize = 39;

inline constexpr std::string_view kLoadToolsDescription =
    "Load exact tool definitions for a task that needs them. Select one or more names from the enum, then call the "
    "loaded tools. Answer directly when the current inputs suffice.";
// For a computer-use selection, where render_ui is the only tool left to
// load.
inline constexpr std::string_view kLoadRenderUiDescription =
    "Load render_ui when a visual or interactive answer would help: diagrams, charts, comparisons, timelines, forms "
    "or calculators. This is optional answer presentation, not desktop control. Load the schema, then call the "
    "tool; plain text needs no load.";

// The 39 entries in catalogue order, in a list made with room for exactly
// 39. `owner_key` names the conversation's browser and computer-use
// session: the browser entry takes it, the generate_image entry a copy.
std::vector<ToolDefinition> tool_catalog_build(std::optional<std::string> owner_key);

// A selection that holds cua_repl and no names but cua_repl, render_ui,
// update_plan and consult_skill.
bool is_computer_use_selection(const std::optional<std::vector<std::string>>& selection);

// The tools of the turn's first request: the request forms of the selected
// (all without a selection, none with an empty one) preloaded tools, in
// list order, then load_tools when selected tools remain that are not
// preloaded; its definition, whose handler accepts exactly those names, is
// appended to `tools` so that its calls find it.
std::vector<nlohmann::json> load_tools_definition(std::vector<ToolDefinition>& tools,
                                                  const std::optional<std::vector<std::string>>& selection);

// After a load_tools call: appends to `offered`, in list order, the request
// form of every tool named in the result's "loaded" array that is not
// offered yet (an offered tool is known by its "name", or by its "type"
// when it has none).
void apply_loaded_tools(std::vector<nlohmann::json>& offered, const std::vector<ToolDefinition>& tools,
                        const nlohmann::json& result);

}  // namespace tarvo::assistant
