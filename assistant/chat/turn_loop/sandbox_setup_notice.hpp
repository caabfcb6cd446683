#pragma once

// The shell sandbox's one-time set-up in the chat's activity: the first
// shell call on a user's machine sets the sandbox up (as root: two system
// accounts, a group and a packet-filter table) before its command runs, so
// the window is told before the call that the set-up runs and after it how
// the set-up ended, a failure with what failed and, where known, the command
// that repairs it. Calls on a sandbox already set up send nothing.

#include "assistant/model/responses_call.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarvo::assistant {

using ShellToolCall = std::function<tl::expected<nlohmann::json, std::string>()>;

// Runs `call` (a "shell" call), with the sandbox_setup events around it
// when this user's sandbox is not yet set up. `outcome`, when given, gets
// how a set-up the call made ended, as the call's activity stores it:
// {"phase": "completed"} or {"phase": "failed", "message", "repair"?}.
tl::expected<nlohmann::json, std::string> run_shell_with_setup_notice(
    const TurnEventSink& events, const ShellToolCall& call, std::optional<nlohmann::json>* outcome = nullptr);

// The stored set-up outcome a sandbox_setup event ends a set-up with; none
// for "started", "skipped" and anything else.
std::optional<nlohmann::json> sandbox_setup_outcome(const nlohmann::json& event);

}  // namespace tarvo::assistant
