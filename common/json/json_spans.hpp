#pragma once

// Where the members of a large JSON object lie in its text, for a reader
// that wants a few of them: the reader steps over each value, checking its
// syntax, and notes its bounds; what a value holds is left to whoever parses
// it. A store of hundreds of records read for the few a run looks at then
// pays for those few, not for the whole.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::common {

using JsonMemberSpans = std::map<std::string, std::string_view, std::less<>>;

// The text of each member's value in the object `text`, by the member's
// name; none when `text` is not one object of members with distinct names
// (a byte-order mark before it, a NUL byte or a nesting deeper than
// kJsonMaxDepth count as not), which is then the parser's to read whole.
// The values' syntax is checked, not what their strings and numbers mean: a
// lone surrogate, invalid UTF-8 or a number out of range is met when the
// value is parsed, so `text` is JSON exactly when every value parses.
std::optional<JsonMemberSpans> json_member_spans(std::string_view text);

// The string a value's text stands for; none when it is not a string.
std::optional<std::string> json_string_value(std::string_view text);

// The value `text` stands for, as nlohmann's parser reads it (but "-0",
// which reads as the float -0.0, equal to nlohmann's 0), read by the tree's
// own reader: a text of many short strings (a list of identifiers) is read
// several times faster than nlohmann reads it, a character at a time. None
// when `text` is not one JSON value.
std::optional<nlohmann::json> json_value_of(std::string_view text);

}  // namespace tarvo::common
