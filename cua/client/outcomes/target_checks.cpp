#include "cua/client/outcomes/target_checks.hpp"

#include "common/json/json_equal.hpp"

#include <algorithm>
#include <array>

namespace tarvo::cua_client {

bool matches_pattern(const nlohmann::json& pattern, const nlohmann::json& candidate) {
  if (!pattern.is_object() || pattern.empty()) return true;
  if (!candidate.is_object()) return false;
  for (const auto& [key, value] : pattern.items()) {
    const auto found = candidate.find(key);
    if (found == candidate.end() || !common::json_equal_strict(value, *found)) return false;
  }
  return true;
}

bool control_field_may_be_clipped(std::span<const nlohmann::json> controls, std::string_view member) {
  if (member != "automationId" && member != "value" && member != "name") return false;
  if (controls.empty() || !controls.front().is_object()) return false;
  const auto found = controls.front().find(member);
  if (found == controls.front().end() || !found->is_string()) return false;
  const auto& text = found->get_ref<const std::string&>();
  // Characters are counted as the bytes that start one (not 0x80..0xBF).
  const auto characters = std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  });
  return static_cast<std::size_t>(characters) >= kLongIdentifyingValueChars;
}

bool has_member_besides_expect_keys(const nlohmann::json& request) {
  if (!request.is_object()) return false;
  static constexpr std::array<std::string_view, 3> kExpectKeys = {"selector", "expected", "app"};
  for (const auto& entry : request.items()) {
    if (std::find(kExpectKeys.begin(), kExpectKeys.end(), entry.key()) == kExpectKeys.end()) return true;
  }
  return false;
}

}  // namespace tarvo::cua_client
