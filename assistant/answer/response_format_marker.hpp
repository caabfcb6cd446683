#pragma once

// The item that tells the front end which answer format a stored turn was
// written in. Every list of items stored with an answer carries one; an
// older version already present is kept as it is.

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kResponseFormatItemType = "response_format";
inline constexpr int kResponseFormatVersion = 2;

// Appends {"type": "response_format", "version": 2} unless some element is
// an object whose "type" is the text "response_format" (only the type is
// compared).
void ensure_response_format_marker(std::vector<nlohmann::json>& items);

}  // namespace tarvo::assistant
