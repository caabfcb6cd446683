#pragma once

// The executor of search_document_units: a full-text search inside one
// indexed document, answered with the best-matching units and snippets.
//
//   {"file_id": 7, "query": "revenue 2024"}  ->  {"file_id": 7, "hits": [{"number": 12,
//     "label": "p. 12", "title": ..., "snippet": "... [revenue] in [2024] ...", "score": -3.1}, ...]}

#include "assistant/document_answers/structured_index.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// `limit` (default 5) goes to the index unchanged; a query without words
// finds nothing. Fails with "file_id is required", "query is required",
// "indexed file {id} not found" for a file outside the thread's workspace
// scope, or the index's error text.
tl::expected<nlohmann::json, std::string> run_search_document_units_on(const StructuredIndex& index,
                                                                       store::Connection& connection,
                                                                       const nlohmann::json& arguments);

// The same over this build's structured index.
tl::expected<nlohmann::json, std::string> run_search_document_units(store::Connection& connection,
                                                                    const nlohmann::json& arguments);

}  // namespace tarvo::assistant
