/*
 * Compares two search hits, first by the key that `sort_by` selects and then by path. The first
 * comparison gives an answer only when the keys differ; an empty `primary` means a tie, or a sort
 * by name, and hands over to path_before. Two hits without usable values therefore still get a
 * consistent order.
 */
#include "assistant/records/file_result_order.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tarvo::assistant {

namespace {

using nlohmann::json;

// Stands for an unusable key, so such a hit comes last under "largest" and first under "smallest".
constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

const json* member(const json& hit, const char* name) {
  if (!hit.is_object()) return nullptr;
  const auto found = hit.find(name);
  return found == hit.end() ? nullptr : &*found;
}

std::int64_t numeric_key(const json& hit, const char* name) {
  const json* value = member(hit, name);
  if (value == nullptr) return kSmallest;
  // Tested first because is_number_integer is also true for unsigned values, and a direct read as
  // signed would wrap. 9223372036854775808, one above the signed maximum, gives kSmallest instead.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? kSmallest
               : static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return kSmallest;
}

// The pointer refers to the string inside the hit and is valid only while the hit is unchanged.
const std::string* path_key(const json& hit) {
  const json* value = member(hit, "path");
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Byte order; a hit without a text path first.
bool path_before(const json& a, const json& b) {
  const std::string* first = path_key(a);
  const std::string* second = path_key(b);
  // This test must come first: when both paths are missing it answers false, as a strict order
  // requires for equal items.
  if (second == nullptr) return false;
  if (first == nullptr) return true;
  return first->compare(*second) < 0;
}

}  // namespace

bool file_result_sorts_before(std::string_view sort_by, const json& a, const json& b) {
  std::optional<bool> primary;
  if (sort_by == "name") {
    // The path alone.
  } else if (sort_by == "largest" || sort_by == "smallest") {
    const std::int64_t first = numeric_key(a, "size");
    const std::int64_t second = numeric_key(b, "size");
    if (first != second) primary = sort_by == "largest" ? first > second : first < second;
  } else {
    const char* key = sort_by == "recently_indexed" ? "indexed_at" : "mtime";
    const std::int64_t first = numeric_key(a, key);
    const std::int64_t second = numeric_key(b, key);
    if (first != second) primary = first > second;
  }
  if (primary) return *primary;
  return path_before(a, b);
}

}  // namespace tarvo::assistant
