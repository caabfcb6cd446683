/*
 * Turns the arguments text into a JSON object or a finished refusal, so that later checks can look
 * members up by name.
 */
#include "assistant/chat/arguments/tool_arguments.hpp"

#include "common/json/json_reader.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> parse_tool_arguments_json(std::string_view text) {
  auto value = common::parse_json(
      text, {.duplicate_keys = common::DuplicateKeys::kKeepLast,
             .max_depth = kToolArgumentsMaxDepth,
             .replace_lone_surrogates = true});
  if (!value) {
    std::string message(kInvalidArgumentsJsonPrefix);
    message += value.error().message();
    message += kNoToolExecutedSuffix;
    return tl::unexpected(std::move(message));
  }
  // Texts such as [] or null parse well and are still refused here.
  if (!value->is_object()) return tl::unexpected(std::string(kArgumentsNotAnObject));
  return std::move(*value);
}

}  // namespace tarvo::assistant
