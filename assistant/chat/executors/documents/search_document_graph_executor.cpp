/*
 * Answers a graph search request by turning JSON arguments into a query and the hits back into
 * JSON. The query is trimmed and the count capped before the search function runs with the
 * connection and the current thread's workspace id, so a call must run on the thread whose scope
 * it should use. Each hit then passes through hit_json, which nests its relations and converts its
 * rank with rank_json.
 */
#include "assistant/chat/executors/documents/search_document_graph_executor.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/thread_scope.hpp"
#include "documents/records/tool_results.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultNodeCount = 6;
constexpr std::uint64_t kLargestNodeCount = 20;

// The rank as the shortest decimal that reads back as the same 32-bit
// float, so -2.3f is written -2.3 rather than -2.299999952316284.
json rank_json(float rank) {
  // JSON has no number for NaN or infinity.
  if (!std::isfinite(rank)) return nullptr;
  const std::string shortest = fmt::format("{}", rank);
  // The plain widening is only the starting value; from_chars replaces it with the parsed text.
  double value = rank;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), value);
  return value;
}

json hit_json(const memory::GraphSearchHit& hit) {
  json relations = json::array();
  for (const memory::DocumentNeighbor& neighbor : hit.relations) {
    json relation{{"edge_kind", neighbor.edge_kind},
                  {"direction", neighbor.direction},
                  {"evidence_json", neighbor.evidence_json}};
    // The same helper writes the node of a relation and of the hit itself, so both have one shape.
    documents::serialize_graph_node_field(relation, neighbor.node);
    relations.push_back(std::move(relation));
  }
  json object{{"rank", rank_json(hit.rank)}, {"relations", std::move(relations)}};
  documents::serialize_graph_node_field(object, hit.node);
  return object;
}

}  // namespace

tl::expected<json, std::string> run_search_document_graph_on(const memory::DocumentGraphSearch& search,
                                                             store::Connection& connection, const json& arguments) {
  const std::string* query = string_argument(arguments, "query");
  const std::string_view trimmed = query == nullptr ? std::string_view() : common::trim_white_space_view(*query);
  if (trimmed.empty()) return tl::unexpected(std::string("query is empty"));
  // No usable k gives 6, 50 is cut to 20, and 0 stays 0 because only a missing value takes the
  // default.
  const std::uint64_t k = std::min(count_argument(arguments, "k").value_or(kDefaultNodeCount), kLargestNodeCount);

  auto hits = search(connection, trimmed, documents::current_workspace_id(), k);
  if (!hits) return tl::unexpected(memory::fmt_memory_error(hits.error()));
  json results = json::array();
  for (const memory::GraphSearchHit& hit : *hits) results.push_back(hit_json(hit));
  // A search without hits is a success with an empty results array.
  return json{{"results", std::move(results)}};
}

tl::expected<json, std::string> run_search_document_graph(store::Connection& connection, const json& arguments) {
  return run_search_document_graph_on(memory::document_graph_query, connection, arguments);
}

}  // namespace tarvo::assistant
