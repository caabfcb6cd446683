/*
 * Compares two parsed values recursively: json_equal_strict hands pairs of numbers to
 * numbers_equal and requires matching types of everything else before it looks inside.
 */
#include "common/json/json_equal.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tarvo::common {
namespace {

bool numbers_equal(const nlohmann::json& left, const nlohmann::json& right) {
  if (left.is_number_float() || right.is_number_float()) {
    return left.is_number_float() && right.is_number_float() && left.get<double>() == right.get<double>();
  }
  // Both integers, each signed or unsigned: compare by value.
  if (left.is_number_unsigned() && right.is_number_unsigned()) return left.get<uint64_t>() == right.get<uint64_t>();
  if (left.is_number_unsigned() || right.is_number_unsigned()) {
    const auto& signed_side = left.is_number_unsigned() ? right : left;
    const auto& unsigned_side = left.is_number_unsigned() ? left : right;
    const int64_t value = signed_side.get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615 and match
    // that unsigned value.
    return value >= 0 && static_cast<uint64_t>(value) == unsigned_side.get<uint64_t>();
  }
  return left.get<int64_t>() == right.get<int64_t>();
}

}  // namespace

bool json_equal_strict(const nlohmann::json& left, const nlohmann::json& right) {
  // Numbers go first: nlohmann types signed and unsigned integers differently, so the type check
  // below would part a signed 1 from an unsigned 1.
  if (left.is_number() && right.is_number()) return numbers_equal(left, right);
  if (left.type() != right.type()) return false;
  if (left.is_object()) {
    if (left.size() != right.size()) return false;
    // Keys are unique within an object, so with equal sizes, finding each left key on the right
    // proves the key sets equal.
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

}  // namespace tarvo::common
