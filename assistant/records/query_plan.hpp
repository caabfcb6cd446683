#pragma once

// The Query Parser's plan of a question about the user's files: what is
// asked, the phrase to search for, keyword and extension filters, a time
// window and the form of the answer. The model answers with the plan as JSON
// text; the reader is strict about the seven fields and skips anything else.

#include "common/json/json_errors.hpp"
#include "documents/records/record_enums.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

struct QueryPlan {
  documents::QueryIntent intent = documents::QueryIntent::kOther;
  std::string refined_query{};
  std::vector<std::string> keyword_hints{};
  std::vector<std::string> extension_any{};
  std::optional<documents::QueryRecency> recency{};
  documents::AnswerStyle answer_style = documents::AnswerStyle::kSummary;
  std::string language{};

  bool operator==(const QueryPlan&) const = default;
};

// The answer text, exactly one JSON value with nothing stripped around it
// (a code fence fails at its first character). Failures end with
// " at line L column C".
tl::expected<QueryPlan, common::JsonError> deserialize_query_plan(std::string_view text);

// The plan as the front end receives it: the seven fields, value names as
// strings, an absent recency as null.
nlohmann::json query_plan_json(const QueryPlan& plan);

}  // namespace tarvo::assistant
