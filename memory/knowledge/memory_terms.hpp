#pragma once

// The small text tests that learning and recall must apply identically: the
// search terms a fact is indexed under and a question is matched by, and the
// word tests that tell a lasting preference from a one-off request and spot a
// request to forget.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

inline constexpr std::size_t kMaxSearchTerms = 64;

// At most 64 distinct terms in order of first appearance: lowercased words
// of two bytes or more that are not stop words, and every pair of
// neighbouring characters of a run that holds CJK characters (as written).
std::vector<std::string> memory_search_terms(std::string_view text);

// The full-text query recall matches facts by: every term an FTS5 string,
// joined with OR, so no character of a term can act as an operator.
std::string memory_match_expression(const std::vector<std::string>& terms);

// `lowered` holds a word that marks a lasting preference ("always", "以后").
bool has_preference_cue(std::string_view lowered);

// Whether a statement with its source quote describes something lasting
// rather than a one-off request.
bool is_durable_statement(std::string_view statement, std::string_view quote);

// The text asks to forget or withdraw something.
bool has_retraction_cue(std::string_view text);

}  // namespace tarvo::memory
