#pragma once

// The tables that bind catalogue tools to the code that runs their
// calls. Catalogue entries take their handler from here, so a tool whose
// executor is not bound yet is still offered with its real definition and
// answers its calls with "tool not available yet: <name>" instead of
// pretending to work.
//
//   ToolDefinition entry{.name = "semantic_search", ..., .handler = executor_handler("semantic_search")};

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kToolNotAvailablePrefix = "tool not available yet: ";

// Runs one call with the call's store connection and argument value.
using ToolExecutor = tl::expected<nlohmann::json, std::string> (*)(store::Connection& connection,
                                                                   const nlohmann::json& arguments);

// The executor bound to `name`; null when the table binds none.
ToolExecutor tool_executor(std::string_view name);

// A shared handler for the catalogue entry `name` that forwards both inputs
// to the bound executor, or answers "tool not available yet: <name>".
std::shared_ptr<const ToolHandler> executor_handler(std::string_view name);

// Runs one call of a tool whose handler owns the turn's session owner key
// (browser, generate_image): the key names the conversation's browser and
// computer-use session.
using SessionToolExecutor = tl::expected<nlohmann::json, std::string> (*)(const std::optional<std::string>& owner_key,
                                                                          store::Connection& connection,
                                                                          const nlohmann::json& arguments);

// The session executor bound to `name`; null when the table binds none.
SessionToolExecutor session_tool_executor(std::string_view name);

// A shared handler that owns `owner_key` and forwards it with both inputs to
// `run`, or answers "tool not available yet: <name>" when `run` is null.
std::shared_ptr<const ToolHandler> session_executor_handler(std::string_view name, std::optional<std::string> owner_key,
                                                            SessionToolExecutor run);

}  // namespace tarvo::assistant
