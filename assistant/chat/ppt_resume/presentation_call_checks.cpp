#include "assistant/chat/ppt_resume/presentation_call_checks.hpp"

#include <string>
#include <string_view>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kNotSettledCode = "previous_response_not_settled";

bool is_not_settled_code(const nlohmann::json& value) {
  return value.is_string() && value.get_ref<const std::string&>() == kNotSettledCode;
}

}  // namespace

bool is_previous_response_not_settled(std::uint16_t status, const nlohmann::json& body) {
  if (status != 409 || !body.is_object()) return false;
  const auto error = body.find("error");
  if (error == body.end()) return false;
  if (is_not_settled_code(*error)) return true;
  if (!error->is_object()) return false;
  const auto code = error->find("code");
  return code != error->end() && is_not_settled_code(*code);
}

}  // namespace tarvo::assistant
