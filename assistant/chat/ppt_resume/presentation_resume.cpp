/*
 * Answers each of its three questions with a constant and reads no parameter. `arguments` and the
 * vectors `state` refers to come back untouched, so a caller can go on with the values it passed
 * in.
 */
#include "assistant/chat/ppt_resume/presentation_resume.hpp"

namespace tarvo::assistant {

std::optional<nlohmann::json> replay_presentation_calls(std::span<const memory::Message> /*messages*/,
                                                        std::span<const std::string> /*roots*/) {
  return std::nullopt;
}

std::optional<std::string> resume_presentation_call(const std::optional<std::vector<nlohmann::json>>& /*base_input*/,
                                                    std::string_view /*tool_name*/, nlohmann::json& /*arguments*/,
                                                    const std::vector<nlohmann::json>& /*tool_steps*/) {
  return std::nullopt;
}

bool retry_presentation_compact(const std::optional<std::vector<nlohmann::json>>& /*base_input*/,
                                bool /*output_limit_stop*/, PresentationRequestState /*state*/) {
  return false;
}

}  // namespace tarvo::assistant
