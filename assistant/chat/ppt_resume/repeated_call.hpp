#pragma once

// After a deck turn was re-requested, the model sees its finished work only
// as checkpoint data and may try to do it again. These refusals stop a
// repeated download of the same source, a repeated successful edit and a
// second creation of the deck before they run.

#include "assistant/chat/ppt_resume/presentation_rerequest.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kRepeatedDownload =
    "This source was already attempted. Reuse its local file after success or choose a different source after "
    "failure.";
inline constexpr std::string_view kRepeatedEdit = "This edit already succeeded. Inspect the saved file instead.";
inline constexpr std::string_view kRepeatedCreate =
    "Use the existing draft for inspection or targeted edits; do not create/overwrite it again.";

// The refusal of the call, or none when it may run; none before the turn's
// first re-request.
std::optional<std::string> refuse_repeated_call(const PresentationRetryState& state, std::string_view tool_name,
                                                const nlohmann::json& arguments,
                                                std::span<const nlohmann::json> step_log);

// The text after the last "." of a path's final component (POSIX paths:
// "/" alone separates); none without a "." there, when the only "." opens
// the name, for a name of "..", or without a final component.
std::optional<std::string> path_extension(std::string_view path);

}  // namespace tarvo::assistant
