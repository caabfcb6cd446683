#pragma once

// Answering a question about the user's indexed files: the question is
// planned, the files of the workspace are ranked by embedding similarity,
// and a full-text search of the indexed texts takes over when that fails.
// The answer names the search that produced it and cites the files.
//
// This build has neither the embeddings nor the text index queries behind
// it, so `answer_document_question` answers every question with
// "document question answering not available yet".

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kDocumentQuestionNotAvailable = "document question answering not available yet";

// Which search produced an answer.
enum class AnswerMode { Semantic, Bm25, Empty };

struct AnswerCitation {
  std::int64_t file_id = 0;
  std::string path{};
  std::string snippet{};
  // The rank value of the search that found the file.
  double score = 0;
};

struct DocumentAnswer {
  AnswerMode mode = AnswerMode::Empty;
  std::string summary{};
  std::vector<AnswerCitation> citations{};
};

// "semantic", "bm25" or "empty".
std::string_view answer_mode_name(AnswerMode mode);

// Answers `question` from at most `k` files (0 counts as 1) of `workspace`
// (none: every workspace).
tl::expected<DocumentAnswer, store::StoreError> answer_document_question(store::Connection& connection,
                                                                         std::string_view question, std::uint64_t k,
                                                                         std::optional<std::int64_t> workspace);

// The shape of answer_document_question, for callers that take it as a
// parameter.
using DocumentQuestionAnswerer = std::function<tl::expected<DocumentAnswer, store::StoreError>(
    store::Connection& connection, std::string_view question, std::uint64_t k, std::optional<std::int64_t> workspace)>;

}  // namespace tarvo::assistant
