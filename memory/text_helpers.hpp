#pragma once

// Small text helpers of the memory store: free text turned into safe
// full-text terms (no character of the input can act as query syntax) and
// the date check of learned facts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// Up to `max_terms` quoted terms: each white-space separated word keeps
// only its letters, numbers, "-" and "_", and a word left empty is skipped
// without counting.
std::vector<std::string> fts_query_terms(std::string_view text, std::size_t max_terms);

// 00:00 UTC of the day that `date` names as Unix seconds, when it is a real
// calendar date written with 4, 2 and 2 digits ("2026-12-20"); else none.
std::optional<std::int64_t> parse_valid_until(std::string_view date);

// True when `date` reads by parse_valid_until and the quote holds exactly
// that text.
bool valid_until_in_quote(std::string_view quote, std::string_view date);

}  // namespace tarvo::memory
