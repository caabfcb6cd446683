#pragma once

// The two tools a chat turn runs itself rather than through a catalogue
// handler: the model service's native patch call and image generation,
// which needs the turn's session.

#include "assistant/turn/chat_cancellation.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

// Applies one apply_patch_call operation ({"type": "create_file",
// "update_file" or "delete_file", "path", "diff"}) under the authorised
// roots: the path absolute or relative to exactly one root, the diff V4A.
// The batch result of the one change, or the refusal text.
tl::expected<nlohmann::json, std::string> run_apply_patch(store::Connection& store, const nlohmann::json& operation);

// Generates or edits an image for the conversation's session.
tl::expected<nlohmann::json, std::string> run_generate_image(store::Connection& store, const nlohmann::json& arguments,
                                                             std::string_view session_key, const ChatCancellation& turn,
                                                             std::string_view session_token, std::string_view base_url);

}  // namespace tarvo::assistant
