#pragma once

// How long a value's compact JSON text is, counted without writing it: a
// request's budget measures its history every round, and the history is the
// part that grows. Also where a string's escapes are and what they add,
// shared with the writer.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvo::common {

// The size of value.dump() (compact, nothing past ASCII escaped); nothing
// when a string or a name in it is not valid UTF-8, where dump() throws.
std::optional<std::size_t> compact_json_size(const nlohmann::json& value);

// The bytes the escapes of `text` add when it is written as a JSON string:
// one for each quote, backslash, backspace, tab, newline, form feed and
// carriage return, five for each other byte below 0x20 (\u00XX).
std::size_t json_escape_extra(std::string_view text);

// The index of the first byte of `text` at or after `from` that a JSON
// string escapes (a quote, a backslash, a byte below 0x20), or text.size().
std::size_t next_json_escape(std::string_view text, std::size_t from);

}  // namespace tarvo::common
