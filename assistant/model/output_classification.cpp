#include "assistant/model/output_classification.hpp"

#include "assistant/stream/response_event_kind.hpp"

#include "common/json/json_member.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvo::assistant {
namespace {

bool is_string_equal(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

}  // namespace

bool is_output_limit_stop(const nlohmann::json& event, bool max_tokens_known, std::uint64_t max_output_tokens) {
  if (response_event_kind(event) != ResponseEventKind::kIncomplete) return false;
  const nlohmann::json* response = common::json_member(&event, "response");
  const nlohmann::json* details = common::json_member(response, "incomplete_details");
  if (is_string_equal(common::json_member(details, "reason"), "max_output_tokens")) return true;
  if (is_string_equal(common::json_member(common::json_member(response, "error"), "code"), "request_failed") &&
      max_tokens_known && (details == nullptr || details->is_null())) {
    return usage_output_tokens_equal(*response, max_output_tokens);
  }
  return false;
}

bool usage_output_tokens_equal(const nlohmann::json& response, std::uint64_t n) {
  if (n == 0) return false;
  const nlohmann::json* tokens = common::json_member(common::json_member(&response, "usage"), "output_tokens");
  if (tokens == nullptr) return false;
  if (tokens->is_number_unsigned()) return tokens->get<std::uint64_t>() == n;
  if (tokens->is_number_integer()) {
    const auto value = tokens->get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == n;
  }
  return false;
}

}  // namespace tarvo::assistant
