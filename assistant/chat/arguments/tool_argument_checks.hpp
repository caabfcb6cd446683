#pragma once

// The checks a tool call passes before anything runs: a function call
// against its tool's own schema (and, for the browser, the members each
// action needs), a native patch call against the patch operation schema.
// A refusal is the whole text the model reads inside the invalid-arguments
// result.
//
//   if (auto checked = validate_tool_call_arguments(tool, arguments); !checked)
//     return invalid_tool_arguments_error(checked.error());

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kArgumentsInvalidPrefix = "Tool arguments invalid at ";
inline constexpr std::string_view kTypeTextRequired = "$.text: required string for type; empty string is allowed";
inline constexpr std::string_view kUploadFilesRequired = "$.files: upload requires at least one authorized file";
inline constexpr std::string_view kElementTargetRequired =
    "$.element_id: use an observed element_id or a nonempty locator for this action";
inline constexpr std::string_view kPatchDiffRequired = "$.diff: required string for create_file/update_file";

// render_ui: the interface-spec compiler decides, and its error is the
// refusal as it stands. Every other tool: its own (not the strict) schema,
// then for "browser" the action's needs; refusals read
// "Tool arguments invalid at <path>: <message>. No tool was executed".
tl::expected<void, std::string> validate_tool_call_arguments(const ToolDefinition& tool,
                                                             const nlohmann::json& arguments);

// The operation of a native patch call: "type" one of create_file,
// update_file, delete_file; a non-empty "path"; a "diff" string unless the
// file is deleted; nothing else.
tl::expected<void, std::string> check_patch_operation(const nlohmann::json& operation);

}  // namespace tarvo::assistant
