/*
 * Answers yes-or-no questions about JSON values without changing them. The strict comparison is
 * the base: it recurses through objects and arrays, leaves numbers to a helper, and serves the
 * pattern match for each member the pattern names. The other two checks stand alone and look at a
 * control's text and a request's keys.
 */
#include "assistant/turn/cua_target_checks.hpp"

#include <algorithm>
#include <array>

namespace tarvo::assistant {
namespace {

bool numbers_equal(const nlohmann::json& left, const nlohmann::json& right) {
  // An integer never equals a float, so 1 and 1.0 differ.
  if (left.is_number_float() || right.is_number_float()) {
    return left.is_number_float() && right.is_number_float() && left.get<double>() == right.get<double>();
  }
  // Both integers, each signed or unsigned: compare by value.
  if (left.is_number_unsigned() && right.is_number_unsigned()) return left.get<uint64_t>() == right.get<uint64_t>();
  if (left.is_number_unsigned() || right.is_number_unsigned()) {
    const auto& signed_side = left.is_number_unsigned() ? right : left;
    const auto& unsigned_side = left.is_number_unsigned() ? left : right;
    const int64_t value = signed_side.get<int64_t>();
    // The sign test comes first because the cast would turn -1 into 18446744073709551615, which an
    // unsigned value can hold.
    return value >= 0 && static_cast<uint64_t>(value) == unsigned_side.get<uint64_t>();
  }
  return left.get<int64_t>() == right.get<int64_t>();
}

}  // namespace

bool json_equal_strict(const nlohmann::json& left, const nlohmann::json& right) {
  // Numbers go before the type test: a signed 5 and an unsigned 5 have different types in the
  // library but must be equal.
  if (left.is_number() && right.is_number()) return numbers_equal(left, right);
  if (left.type() != right.type()) return false;
  if (left.is_object()) {
    if (left.size() != right.size()) return false;
    // With equal sizes, finding each left key on the right proves that the key sets are the same.
    for (const auto& [key, value] : left.items()) {
      const auto other = right.find(key);
      if (other == right.end() || !json_equal_strict(value, *other)) return false;
    }
    return true;
  }
  if (left.is_array()) {
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), json_equal_strict);
  }
  return left == right;
}

bool matches_pattern(const nlohmann::json& pattern, const nlohmann::json& candidate) {
  if (!pattern.is_object() || pattern.empty()) return true;
  if (!candidate.is_object()) return false;
  // Extra candidate members are ignored at this level only: {"a":{"b":1}} does not match
  // {"a":{"b":1,"c":2}}, as nested values must be equal in full.
  for (const auto& [key, value] : pattern.items()) {
    const auto found = candidate.find(key);
    if (found == candidate.end() || !json_equal_strict(value, *found)) return false;
  }
  return true;
}

bool identifying_value_too_long(std::span<const nlohmann::json> controls, std::string_view member) {
  if (member != "automationId" && member != "value" && member != "name") return false;
  if (controls.empty() || !controls.front().is_object()) return false;
  const auto found = controls.front().find(member);
  if (found == controls.front().end() || !found->is_string()) return false;
  const auto& text = found->get_ref<const std::string&>();
  // Characters are counted as the bytes that start one (not 0x80..0xBF).
  const auto characters = std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  });
  // A text exactly at the limit already counts as too long; "é" is two bytes but one character.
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

}  // namespace tarvo::assistant
