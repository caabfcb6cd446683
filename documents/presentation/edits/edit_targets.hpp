#pragma once

// The model's view of a slide's elements: one record per element with its
// slide and element numbers, the content-derived target id that an edit
// names it by, the edit kind that suits it, its frame, the exact text that
// selects it and, for pictures, their settings. Text holding a literal
// backslash-n gets a warning with the text it most likely meant.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kLineBreakEscapeWarning = "literal_line_break_escape";
inline constexpr std::string_view kLineBreakEscapeInstruction =
    "The current visible text contains literal backslash+n, not paragraph breaks. If these are intended prose "
    "paragraphs, use suggested_text with actual U+000A newline characters in a kind=text edit. Preserve literal "
    "escapes when the user intended a code/example string. Do not keep shrinking the box to fix this encoding issue.";

// Deck JSON as it is hashed, stored and quoted: compact, members in key
// order, bytes that are not UTF-8 (a path from the file system) as U+FFFD
// rather than a failure.
std::string deck_json_text(const nlohmann::json& value);

// "s{slide}e{element}_" and the first 16 hex digits of the SHA-256 of the
// element's compact JSON (members in key order, as the deck writer holds
// them), so any change to the element changes its id.
std::string element_target_id(const nlohmann::json& element, std::uint64_t slide, std::uint64_t element_number);

// One record per element of `elements` (deck JSON of one slide), in order.
nlohmann::json slide_edit_targets(const nlohmann::json& elements, std::uint64_t slide);

}  // namespace tarvo::documents
