#include "assistant/chat/executors/semantic_search_executor.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/runtime/thread_scope.hpp"
#include "assistant/records/tool_results.hpp"
#include "common/text/unicode.hpp"

#include <cstdint>
#include <string_view>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultResultCount = 5;

json citation_json(const AnswerCitation& citation) {
  return json{{"file_id", citation.file_id},
              {"path", citation.path},
              {"snippet", citation.snippet},
              {"score", finite_or_null(citation.score)}};
}

}  // namespace

tl::expected<json, std::string> run_semantic_search_on(const DocumentQuestionAnswerer& answer,
                                                       store::Connection& connection, const json& arguments) {
  const std::string* query = string_argument(arguments, "query");
  const std::string_view trimmed = query == nullptr ? std::string_view() : common::trim_white_space_view(*query);
  if (trimmed.empty()) return tl::unexpected(std::string("query is empty"));
  const std::uint64_t k = count_argument(arguments, "k").value_or(kDefaultResultCount);

  auto answered = answer(connection, trimmed, k, current_workspace_id());
  if (!answered) return tl::unexpected(answered.error().message());
  json citations = json::array();
  for (const AnswerCitation& citation : answered->citations) citations.push_back(citation_json(citation));
  return json{{"summary", answered->summary},
              {"mode", answer_mode_name(answered->mode)},
              {"citations", std::move(citations)}};
}

tl::expected<json, std::string> run_semantic_search(store::Connection& connection, const json& arguments) {
  return run_semantic_search_on(answer_document_question, connection, arguments);
}

}  // namespace tarvo::assistant
