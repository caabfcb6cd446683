#pragma once

// The executor of document_outline: one page of an indexed document's
// section tree, with what is needed to ask for the next page.
//
//   {"file_id": 7, "offset": 100}  ->  {"file_id": 7, "path": ..., "unit_kind": "page",
//     "unit_count": 412, "section_count": 250, "sections": [...100 sections...], "next_offset": 200}

#include "assistant/document_answers/structured_index.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// `offset` (default 0) sections skipped, at most `limit` (default 100; 0
// becomes 1, above 200 becomes 200) kept. The file must lie under a root
// of the thread's workspace scope. Fails with "file_id is required",
// "indexed file {id} not found" or the index's error text.
tl::expected<nlohmann::json, std::string> run_document_outline_on(const StructuredIndex& index,
                                                                  store::Connection& connection,
                                                                  const nlohmann::json& arguments);

// The same over this build's structured index.
tl::expected<nlohmann::json, std::string> run_document_outline(store::Connection& connection,
                                                               const nlohmann::json& arguments);

}  // namespace tarvo::assistant
