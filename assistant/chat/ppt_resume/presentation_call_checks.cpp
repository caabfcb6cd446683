/*
 * Recognizes two backend conflicts and one finished tool call by exact comparison on parsed JSON.
 * Both conflict checks share one helper and differ only in the code they pass, and an unexpected
 * shape gives false instead of throwing.
 */
#include "assistant/chat/ppt_resume/presentation_call_checks.hpp"

#include <string>
#include <string_view>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kNotSettledCode = "previous_response_not_settled";
constexpr std::string_view kNotFoundCode = "previous_response_not_found";

bool is_text(const nlohmann::json& value, std::string_view text) {
  // The type test must come first, because taking a string reference from another JSON type
  // throws.
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A 409 whose "error" is `code`, or an object whose "code" is.
bool is_conflict_with_code(std::uint16_t status, const nlohmann::json& body, std::string_view code) {
  if (status != 409 || !body.is_object()) return false;
  const auto error = body.find("error");
  if (error == body.end()) return false;
  // Accepts both {"error": "previous_response_not_found"} and {"error": {"code":
  // "previous_response_not_found"}}; the string form is tried before the object lookup.
  if (is_text(*error, code)) return true;
  if (!error->is_object()) return false;
  const auto found = error->find("code");
  return found != error->end() && is_text(*found, code);
}

}  // namespace

bool is_previous_response_not_settled(std::uint16_t status, const nlohmann::json& body) {
  return is_conflict_with_code(status, body, kNotSettledCode);
}

bool is_previous_response_not_found(std::uint16_t status, const nlohmann::json& body) {
  return is_conflict_with_code(status, body, kNotFoundCode);
}

bool is_completed_presentation_call(const std::vector<nlohmann::json>& function_calls) {
  // The size test guards front(), which is undefined on an empty vector. Two calls give false even
  // if one of them is a completed presentation.
  if (function_calls.size() != 1 || !function_calls.front().is_object()) return false;
  const nlohmann::json& call = function_calls.front();
  const auto name = call.find("name");
  const auto status = call.find("status");
  return name != call.end() && is_text(*name, "create_presentation") && status != call.end() &&
         is_text(*status, "completed");
}

}  // namespace tarvo::assistant
