#pragma once

// The executor of search_document_graph: the document graph's nodes that
// match the query, each with its one-hop relationships and their evidence.
//
//   {"query": "invoices 2024", "k": 2}  ->  {"results": [{"node": {...}, "rank": 0.71,
//     "relations": [{"edge_kind": "in_folder", "direction": "out", "node": {...},
//     "evidence_json": "{\"source\":\"scan\"}"}, ...]}, ...]}

#include "memory/graph/document_graph_query.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// The trimmed `query`, the thread's workspace scope and `k` (default 6,
// at most 20; 0 finds nothing) go to `search`. Fails with "query is empty"
// for a missing or blank query, or with the memory store error's text. A
// rank that is not finite is null; evidence is passed on as the stored text.
tl::expected<nlohmann::json, std::string> run_search_document_graph_on(const memory::DocumentGraphSearch& search,
                                                                       store::Connection& connection,
                                                                       const nlohmann::json& arguments);

// The same with this build's document_graph_query.
tl::expected<nlohmann::json, std::string> run_search_document_graph(store::Connection& connection,
                                                                    const nlohmann::json& arguments);

}  // namespace tarvo::assistant
