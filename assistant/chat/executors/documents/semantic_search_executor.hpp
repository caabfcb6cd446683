#pragma once

// The executor of semantic_search: a thin shell around document question
// answering that hands the model the answer's summary, the search that
// produced it and the cited files.
//
//   {"query": "lease renewal terms", "k": 3}  ->  {"summary": ..., "mode": "semantic",
//     "citations": [{"file_id": 4, "path": ..., "snippet": ..., "score": 0.82}, ...]}

#include "assistant/document_answers/document_question.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// The trimmed `query` and `k` (default 5, passed on unchanged) go to
// answer_document_question with the thread's workspace scope. Fails with
// "query is empty" for a missing or blank query, or with the answer's store
// error text. A citation's score that is not finite is null.
tl::expected<nlohmann::json, std::string> run_semantic_search(store::Connection& connection,
                                                              const nlohmann::json& arguments);

}  // namespace tarvo::assistant
