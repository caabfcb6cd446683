#pragma once

// Answering a question about the user's indexed files. The query parser
// plans the question; when the user is signed in and an embedding model is
// configured, the descriptions that have no current vector are embedded
// first and the files are ranked by the similarity of their description to
// the question. When that cannot run or fails, the full-text index answers,
// ranked by BM25, first with every keyword and then with any one of them.
// The answer names the search that produced it, cites the files and states
// the result in one line.
//
//   auto answer = TRY(answer_document_question(connection, "find the budget", 5, std::nullopt));
//   answer.mode == AnswerMode::Bm25; answer.hits[0].path == "/docs/budget.xlsx";
//
// Runs on the caller's thread with the caller's connection; it blocks on the
// backend for the plan and the embeddings.

#include "assistant/records/query_plan.hpp"
#include "search/semantic/embedding_store.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// Stale descriptions taken up for embedding per question.
inline constexpr std::uint64_t kRefreshCandidateCap = 5000;

inline constexpr std::string_view kSemanticPathFailed = "semantic path failed, falling back to BM25";

// Which search produced an answer.
enum class AnswerMode { Semantic, Bm25, Empty };

// One cited file.
struct DocumentHit {
  // As the file index stores it.
  std::string path{};
  std::string snippet{};
  std::int64_t file_id = 0;
  // Semantic: the cosine similarity (higher is better); keyword: the bm25
  // rank (lower is better).
  double score = 0;

  bool operator==(const DocumentHit&) const = default;
};

struct DocumentAnswer {
  // Trimmed; a blank question is kept as passed.
  std::string question{};
  std::string summary{};
  // Best first.
  std::vector<DocumentHit> hits{};
  // Absent when the parser failed or was not asked.
  std::optional<QueryPlan> plan{};
  AnswerMode mode = AnswerMode::Empty;
};

// "semantic", "bm25" or "empty".
std::string_view answer_mode_name(AnswerMode mode);

// Answers `question` from at most `limit` files (0 counts as 1) of
// `workspace` (none: every workspace). The only error is one of the
// full-text search; the plan and the semantic path fail quietly into the
// keyword path.
tl::expected<DocumentAnswer, store::StoreError> answer_document_question(store::Connection& connection,
                                                                         std::string_view question,
                                                                         std::uint64_t limit,
                                                                         std::optional<std::int64_t> workspace);

// The semantic search's restrictions from the plan: `recency` as a lower
// bound of the modification time (`now_seconds` minus 7, 31, 93 or 365
// days; none for ancient and any), `extension_any` trimmed, without leading
// dots, lower-cased, empty ones dropped.
search::SemanticFilter document_search_filter(const std::optional<QueryPlan>& plan, std::int64_t now_seconds);

}  // namespace tarvo::assistant
