#pragma once

// Text helpers over UTF-8 `std::string`s, with Unicode semantics from ICU.
//
// Input that is not valid UTF-8 is handled without failing: an invalid
// sequence is never white space, counts as one scalar value, and becomes
// U+FFFD where text is rebuilt (to_lower_full).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Length in bytes of the well-formed UTF-8 sequence that `text` starts
// with, or 0 when it starts with an ill-formed one (or is empty).
size_t utf8_sequence_length(std::string_view text);

// The text for showing: each ill-formed part (the longest prefix of a
// sequence that could still have been well formed, as Unicode recommends)
// becomes one U+FFFD; well-formed text comes back unchanged.
std::string lossy_utf8(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view text);
// The same, as a slice of `text`.
std::string_view trim_white_space_view(std::string_view text);

// Number of Unicode scalar values (code points).
size_t scalar_count(std::string_view text);

// Full lower-case mapping of the root locale, context-sensitive where Unicode
// says so: "İ" becomes "i̇" (two code points), and a capital sigma at the
// end of a word becomes the final form "ς".
std::string to_lower_full(std::string_view text);
// Full upper-case mapping of the root locale: "ß" becomes "SS".
std::string to_upper_full(std::string_view text);

// Compatibility decomposition followed by canonical composition (NFKC), so
// that names written with ligatures, full-width or composed letters compare
// equal to their plain forms; ill-formed bytes become U+FFFD.
std::string to_nfkc(std::string_view text);

// The scalar value that begins at byte `index`, moving `index` past it; an
// invalid sequence reads as U+FFFD and is stepped over as one value.
char32_t next_scalar(std::string_view text, size_t& index);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// Character classes of Unicode: White_Space; Alphabetic or a number
// (general category Nd, Nl or No).
bool is_white_space(char32_t c);
bool is_alphanumeric(char32_t c);

// The first `count` scalar values of the text (all of it when shorter).
std::string_view scalar_prefix(std::string_view text, size_t count);

// The first `max_characters` scalar values followed by "…" (U+2026) when the
// text is longer; else the text itself.
std::string truncate_with_ellipsis(std::string_view text, size_t max_characters);

// The runs of the text between White_Space characters; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// The length of the longest start of `text` that is at most `limit` bytes
// long and does not end inside a character (it stops before a continuation
// byte).
size_t utf8_prefix_length(std::string_view text, size_t limit);

}  // namespace tarvo::common
