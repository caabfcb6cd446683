#pragma once

// The short copy of a tool's output that a chat turn keeps with each tool
// call: small enough to go with the tool-call event to the window and into
// the turn's record, yet whole where later steps read it: the paths of the
// files a tool wrote (`artifacts`) and the failure diagnostics of the
// computer-use tool.
//
//   json summary = summarize_tool_result("apply_patch", output);  // summary["artifacts"] lists written files

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace tarvo::assistant {

// Texts above this many characters are cut to it and end in "…".
inline constexpr std::size_t kSummaryTextLimit = 120;
// Arrays above this many elements become the text "[<n> items]".
inline constexpr std::size_t kSummaryArrayLimit = 5;

// One value shortened, without descending: a long text is cut, a long array
// is replaced by its count; null, booleans, numbers, objects and short
// values are copied whole.
nlohmann::json compact_json_value(const nlohmann::json& value);

// The summary of `tool_name`'s `output`. "render_ui" keeps its output whole;
// any other object output keeps its keys with compacted values, and a few
// tools get back, whole, the members later steps rely on.
nlohmann::json summarize_tool_result(std::string_view tool_name, const nlohmann::json& output);

}  // namespace tarvo::assistant
