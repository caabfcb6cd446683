/*
 * Passes a trimmed question to document question answering and reshapes the answer as a summary, a
 * mode name and citations. The workspace id is read from the current thread, so the call has to
 * run where that scope is set.
 */
#include "assistant/chat/executors/documents/semantic_search_executor.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/thread_scope.hpp"
#include "documents/records/tool_results.hpp"

#include <cstdint>
#include <string_view>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultResultCount = 5;

json citation_json(const DocumentHit& hit) {
  return json{{"file_id", hit.file_id}, {"path", hit.path}, {"snippet", hit.snippet}, {"score", documents::finite_or_null(hit.score)}};
}

}  // namespace

tl::expected<json, std::string> run_semantic_search(store::Connection& connection, const json& arguments) {
  const std::string* query = string_argument(arguments, "query");
  const std::string_view trimmed = query == nullptr ? std::string_view() : common::trim_white_space_view(*query);
  // A missing query became an empty view above, so it shares this error with a blank one.
  if (trimmed.empty()) return tl::unexpected(std::string("query is empty"));
  const std::uint64_t k = count_argument(arguments, "k").value_or(kDefaultResultCount);

  auto answered = answer_document_question(connection, trimmed, k, documents::current_workspace_id());
  if (!answered) return tl::unexpected(answered.error().message());
  json citations = json::array();
  // Citations keep the order of the answer's hits, and an answer without hits gives an empty
  // array.
  for (const DocumentHit& hit : answered->hits) citations.push_back(citation_json(hit));
  return json{{"summary", answered->summary},
              {"mode", answer_mode_name(answered->mode)},
              {"citations", std::move(citations)}};
}

}  // namespace tarvo::assistant
