#pragma once

// What a chat turn asks of the computer-use client: the turn's call context,
// the status shown while the turn waits for the model, the check of a
// claimed completion, and the cua_repl tool itself. The computer-use agent
// is not part of this build yet: the context is made, nothing is shown,
// nothing is checked, and every cua_repl call fails with
// kComputerUseUnavailable, so the model learns it cannot act on the desktop.

#include "cua/client/activity_status.hpp"
#include "cua/client/call_context.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kComputerUseUnavailable = "computer use is not available yet";

// The turn's context: the key of the conversation's kernel under
// `kernel_namespace`, and the turn's stop token.
CuaCallContext new_cua_call_context(std::string_view kernel_namespace, std::int64_t conversation_id,
                                    std::string_view request_text, std::stop_token cancellation);

// The activity status handle while computer use is active; none otherwise,
// and always none in this build.
ActivityStatusHandle begin_model_wait_status(const CuaCallContext& context);

// What a turn that claims a finished computer-use task must do next.
struct CuaCompletionCheck {
  enum class Kind {
    kNotice,      // send `text` to the model as a developer notice
    kIncomplete,  // end the turn: the completion cannot be verified
  };
  Kind kind = Kind::kNotice;
  std::string text;
};

// None when there is nothing to verify; in this build nothing ever is.
std::optional<CuaCompletionCheck> cua_unverified_completion_notice(const CuaCallContext& context);

// Runs one cua_repl call: its JSON result or the failure text. In this build
// always kComputerUseUnavailable.
tl::expected<nlohmann::json, std::string> build_cua_repl_tool(CuaCallContext& context,
                                                              const nlohmann::json& arguments);

}  // namespace tarvo::cua_client
