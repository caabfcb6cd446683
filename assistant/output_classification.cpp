/*
 * Recognises a response that stopped at its output token limit, either from the stated reason or,
 * when no details are given, from a "request_failed" error whose token usage equals the known
 * limit. member accepts null and returns null for a missing step, so lookups chain without checks
 * between them.
 */
#include "assistant/output_classification.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvo::assistant {
namespace {

const nlohmann::json* member(const nlohmann::json* value, std::string_view name) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(name);
  return found == value->end() ? nullptr : &*found;
}

bool is_string_equal(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

}  // namespace

bool is_output_limit_stop(const nlohmann::json& event, bool max_tokens_known, std::uint64_t max_output_tokens) {
  if (!is_string_equal(member(&event, "type"), "response.incomplete")) return false;
  const nlohmann::json* response = member(&event, "response");
  const nlohmann::json* details = member(response, "incomplete_details");
  if (is_string_equal(member(details, "reason"), "max_output_tokens")) return true;
  // A matching error code proves that `response` is not null, so it can be dereferenced below.
  if (is_string_equal(member(member(response, "error"), "code"), "request_failed") && max_tokens_known &&
      (details == nullptr || details->is_null())) {
    return usage_output_tokens_equal(*response, max_output_tokens);
  }
  return false;
}

bool usage_output_tokens_equal(const nlohmann::json& response, std::uint64_t n) {
  // Zero never matches, even when the usage reports 0 tokens.
  if (n == 0) return false;
  const nlohmann::json* tokens = member(member(&response, "usage"), "output_tokens");
  if (tokens == nullptr) return false;
  if (tokens->is_number_unsigned()) return tokens->get<std::uint64_t>() == n;
  // The sign is checked before the cast, which would turn -1 into 2^64 - 1.
  if (tokens->is_number_integer()) {
    const auto value = tokens->get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == n;
  }
  return false;
}

}  // namespace tarvo::assistant
