/*
 * Scans the items for a format marker and appends one at the end if none is found, so calling it
 * again on the same list adds nothing.
 */
#include "assistant/answer/response_format_marker.hpp"

#include <algorithm>

#include "common/json/json_member.hpp"

namespace tarvo::assistant {

void ensure_response_format_marker(std::vector<nlohmann::json>& items) {
  const bool present = std::any_of(items.begin(), items.end(), [](const nlohmann::json& item) {
    const std::string* type = common::json_string_member(item, "type");
    return type != nullptr && *type == kResponseFormatItemType;
  });
  if (!present) items.push_back({{"type", kResponseFormatItemType}, {"version", kResponseFormatVersion}});
}

}  // namespace tarvo::assistant
