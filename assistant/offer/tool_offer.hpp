#pragma once

// How catalogue entries are offered to the model: the tool object a
// definition becomes in a request, which allowed tools are sent at once
// (preloaded) and which only through load_tools, the body of the load_tools
// tool, and which tools may run side by side in a parallel batch.
//
//   if (tool_is_preloaded(cua_only, route_tools, definition.name)) tools.push_back(tool_definitions_json(definition));

#include "assistant/offer/tool_definition.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// A route list shorter than this offers every allowed tool at once.
inline constexpr std::size_t kShortRouteToolLimit = 13;

inline constexpr std::string_view kLoadToolsNamesMissing = "names must be a nonempty array";
inline constexpr std::string_view kLoadToolsNameNotOffered = "Choose tool names from the available enum.";

// {"type": "apply_patch"} for apply_patch; otherwise a function tool with
// the definition's name and description, its parameters made strict
// (ui_schema_to_strict for render_ui, make_schema_strict for the rest) and
// "strict" true. The definition is not changed.
nlohmann::json tool_definitions_json(const ToolDefinition& definition);

// Whether an allowed tool is offered directly rather than through
// load_tools. `computer_use_only`: the route allows cua_repl and nothing but
// cua_repl, render_ui, update_plan and consult_skill. `route_tools`: the
// route's list of allowed names, absent when it sets no limit; only its
// presence and length matter here.
bool tool_is_preloaded(bool computer_use_only, const std::optional<std::vector<std::string>>& route_tools,
                       std::string_view name);

// The load_tools body: {"loaded": <the call's "names" exactly as sent>} when
// every element is one of `loadable_names`; otherwise one of the two texts
// above, and nothing is loaded.
tl::expected<nlohmann::json, std::string> check_load_tools_names(const std::vector<std::string>& loadable_names,
                                                                 const nlohmann::json& arguments);

// True for the twelve tools that only read and so may run in a parallel
// batch.
bool is_read_only_tool(std::string_view name);

}  // namespace tarvo::assistant
