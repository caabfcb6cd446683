#include "assistant/model/response_failure.hpp"

#include "common/json/json_member.hpp"
#include "common/logging/logging.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace tarvo::assistant {
namespace {

constexpr std::array<std::string_view, 4> kContextLimitCodes = {
    "context_length_exceeded", "context_window_exceeded", "context_limit_exceeded",
    "continued_context_limit_exceeded"};

}  // namespace

ChatError classify_response_failure(const nlohmann::json& payload, std::string_view request_id) {
  const nlohmann::json* own_response = common::json_member(payload, "response");
  const nlohmann::json& response = own_response != nullptr ? *own_response : payload;
  const nlohmann::json* response_error = common::json_member(response, "error");
  const nlohmann::json& error = response_error != nullptr && response_error->is_object() ? *response_error : payload;

  std::string code = "unknown_error";
  if (const std::string* found = common::json_string_member(&error, "code")) {
    code = *found;
  } else if (const std::string* plain = common::json_string_member(&payload, "error")) {
    code = *plain;
  } else if (const std::string* reason =
                 common::json_string_member(common::json_member(response, "incomplete_details"), "reason")) {
    code = *reason;
  }
  if (std::find(kContextLimitCodes.begin(), kContextLimitCodes.end(), code) != kContextLimitCodes.end()) {
    return ChatError::ContextLimit{};
  }

  const std::string* message = common::json_string_member(&error, "message");
  const std::string* response_id = common::json_string_member(&response, "id");
  std::string diagnostic;
  if (!request_id.empty()) diagnostic += " (request ID: " + std::string(request_id) + ")";
  if (response_id != nullptr && !response_id->empty()) diagnostic += " (response ID: " + *response_id + ")";

  common::logger("tarvo::assistant")
      ->warn("RuvoZO response failed error_code={} request_id={} response_id={}", code, request_id,
             response_id != nullptr ? *response_id : std::string());
  return ChatError::Api{code, message != nullptr ? *message : std::string("Request failed"), std::move(diagnostic)};
}

}  // namespace tarvo::assistant
