#pragma once

// The executor of read_document_units: the text of 1 to 10 consecutive
// units of an indexed document, within 40000 characters per call, and where
// to continue when the budget ran out.
//
//   one unit of 100000 characters, start = end = 4:
//     offset_chars 0     -> 40000 characters, truncated, next_offset_chars 40000
//     offset_chars 40000 -> 40000 characters, truncated, next_offset_chars 80000
//     offset_chars 80000 -> 20000 characters, not truncated, next_offset_chars null

#include "assistant/document_answers/structured_index.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <string>

namespace tarvo::assistant {

// Characters (Unicode scalar values) of unit text one call returns at most.
inline constexpr std::size_t kUnitTextBudget = 40000;

// Arguments `file_id`, `start`, `end` (unit numbers below 2^32) and
// `offset_chars` (default 0; only for a single unit). Fails with the first
// failing check's text ("file_id is required", "start is required",
// "start exceeds supported range", the same two for `end`,
// "offset_chars requires a single unit"), "indexed file {id} not found" for
// a file outside the thread's workspace scope, the index's error text, or
// "offset_chars exceeds unit length".
tl::expected<nlohmann::json, std::string> run_read_document_units_on(const StructuredIndex& index,
                                                                     store::Connection& connection,
                                                                     const nlohmann::json& arguments);

// The same over this build's structured index.
tl::expected<nlohmann::json, std::string> run_read_document_units(store::Connection& connection,
                                                                  const nlohmann::json& arguments);

}  // namespace tarvo::assistant
