#pragma once

// What a chat turn asks of the computer-use client: the turn's call context
// (call_context.hpp), the status shown while the turn waits for the model
// and the completion gate (cua_repl.hpp), and the cua_repl tool itself.

#include "cua/client/turn/call_context.hpp"
#include "cua/client/turn/cua_repl.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::cua_client {

// Runs one cua_repl call of the turn: the completed cell envelope, or the
// failure text.
tl::expected<nlohmann::json, std::string> build_cua_repl_tool(CuaCallContext& context,
                                                              const nlohmann::json& arguments);

}  // namespace tarvo::cua_client
