// Document question answering: the plan, the semantic path with its
// embedding refresh, and the keyword path; see document_question.hpp.

#include "assistant/document_answers/document_question.hpp"

#include "account/session.hpp"
#include "assistant/document_answers/document_answer_texts.hpp"
#include "assistant/intent/query_parser.hpp"
#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "common/time/time.hpp"
#include "search/fts/body_text.hpp"
#include "search/semantic/description_embeddings.hpp"
#include "search/semantic/embedding_config.hpp"
#include "search/semantic/embeddings_client.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <span>
#include <utility>

namespace tarvo::assistant {
namespace {

// The log lines written from here go to this target: the parsed plan and the failures of the
// semantic path.
constexpr std::string_view kLogTarget = "tarvo::assistant";
constexpr std::string_view kIndexedLine = "(indexed {} file{} for semantic search \xE2\x80\x94 model={}, dim={})\n";

constexpr std::int64_t kDaySeconds = 86400;

auto log() { return common::logger(kLogTarget); }

// Days to look back, or none when the plan sets no lower bound. Ancient shares the outcome of any
// because the filter built from this holds only a "modified since" limit, which cannot express
// "older than".
std::optional<std::int64_t> recency_days(documents::QueryRecency recency) {
  switch (recency) {
    case documents::QueryRecency::kWeek:
      return 7;
    case documents::QueryRecency::kMonth:
      return 31;
    case documents::QueryRecency::kQuarter:
      return 93;
    case documents::QueryRecency::kYear:
      return 365;
    case documents::QueryRecency::kAncient:
    case documents::QueryRecency::kAny:
      return std::nullopt;
  }
  return std::nullopt;
}

// The result holds views into the paths of `hits`, not copies. Use it while `hits` is alive and
// before its elements are moved, which is why both callers build their summary before handing the
// hits to the answer.
std::vector<RankedPath> ranked_paths(const std::vector<DocumentHit>& hits) {
  std::vector<RankedPath> ranked;
  ranked.reserve(hits.size());
  for (const DocumentHit& hit : hits) ranked.push_back({hit.path, hit.score});
  return ranked;
}

DocumentAnswer empty_document_answer(std::string question, std::string message, std::optional<QueryPlan> plan) {
  return DocumentAnswer{.question = std::move(question),
                        .summary = std::move(message),
                        .hits = {},
                        .plan = std::move(plan),
                        .mode = AnswerMode::Empty};
}

// ---- the semantic path

// Embeds every description without a current vector, over all workspaces,
// in batches of the client's size. The number of files embedded.
tl::expected<std::uint64_t, store::StoreError> refresh_description_embeddings(store::Connection& connection,
                                                                              const search::EmbeddingConfig& config) {
  // The missing workspace makes this refresh global even when the question is limited to one
  // workspace. The cap bounds the work done for a single question, so a larger backlog is taken up
  // over several questions.
  auto candidates =
      search::list_embedding_candidates(connection, config.model, config.dimensions, kRefreshCandidateCap, std::nullopt);
  if (!candidates) return tl::unexpected(std::move(candidates).error());
  const std::span<const search::EmbeddingCandidate> pending(*candidates);
  for (std::size_t offset = 0; offset < pending.size(); offset += search::kMaxBatch) {
    // The minimum keeps the last batch inside the span, as a count past its end is undefined
    // behaviour. With a batch size of 100 and 250 pending descriptions, the batches hold 100, 100
    // and 50.
    const auto batch = pending.subspan(offset, std::min(search::kMaxBatch, pending.size() - offset));
    // The first failing batch ends the refresh without trying the later ones. The error passes
    // through semantic_answer and makes the question fall back to keywords.
    if (auto stored = search::embed_descriptions(connection, config, batch); !stored) {
      return tl::unexpected(std::move(stored).error());
    }
  }
  if (!pending.empty()) {
    const std::size_t n = pending.size();
    // The arguments must keep the order of the placeholders, since fmt::runtime moves the format
    // check to run time. The second one is the plural ending: 1 gives "1 file", 3 gives "3 files".
    // The line goes to stderr, apart from anything written to stdout.
    std::fputs(fmt::format(fmt::runtime(kIndexedLine), n, n == 1 ? "" : "s", config.model, config.dimensions).c_str(),
               stderr);
  }
  return pending.size();
}

// The file's indexed text; empty when it cannot be read.
std::string indexed_text(store::Connection& connection, std::int64_t file_id) {
  auto statement = connection.prepare("SELECT coalesce(body, '') FROM files_ext WHERE file_id = ?1");
  if (!statement || !statement->bind(1, file_id)) return {};
  // Two layers are tested here: the step may fail, or it may succeed without a row. Both give
  // empty text, so a hit is still cited, only with an empty snippet.
  auto row = statement->step();
  if (!row || !*row) return {};
  return statement->column_text(0).value_or("");
}

// The semantic answer; none when the keyword path must answer instead; an
// error when the semantic path failed.
tl::expected<std::optional<DocumentAnswer>, store::StoreError> semantic_answer(
    store::Connection& connection, const search::EmbeddingConfig& config, const std::string& question,
    const std::optional<QueryPlan>& plan, std::uint64_t limit, std::optional<std::int64_t> workspace) {
  // The refresh has to come before the hashes are loaded, so that vectors stored just now are
  // counted below.
  if (auto refreshed = refresh_description_embeddings(connection, config); !refreshed) {
    return tl::unexpected(std::move(refreshed).error());
  }
  auto fresh = search::load_embedding_hashes(connection, config.model, config.dimensions);
  if (!fresh) return tl::unexpected(std::move(fresh).error());
  // With no vectors for this model and dimension there is nothing to rank, so none is returned and
  // the keyword search gets its turn.
  if (*fresh == 0) return std::nullopt;

  // Only the text that is embedded changes to the plan's refined wording. The answer and its
  // summary still carry the user's own question, and a blank refinement counts as absent.
  const bool refined = plan && !common::trim_white_space_view(plan->refined_query).empty();
  const std::string query_text = refined ? plan->refined_query : question;
  auto vectors = search::embed_query_text(config, std::span<const std::string>(&query_text, 1));
  if (!vectors) return tl::unexpected(std::move(vectors).error());
  // Guards the front() below, which is undefined on an empty vector.
  if (vectors->empty()) return std::nullopt;

  // The plan's recency and extensions restrict this search only. The keyword path takes nothing
  // but search text from the plan.
  const search::SemanticFilter filter =
      document_search_filter(plan, common::unix_seconds(std::chrono::system_clock::now()));
  auto found = search::semantic_file_search(connection, config.model, config.dimensions, vectors->front(), limit,
                                            filter, workspace);
  if (!found) return tl::unexpected(std::move(found).error());
  // Finding nothing here is a finished answer, unlike the two none results above: the caller
  // returns it with mode Empty and does not try keywords.
  if (found->empty()) return empty_document_answer(question, no_semantic_match_message(plan), plan);

  std::vector<DocumentHit> hits;
  hits.reserve(found->size());
  for (search::SemanticHit& hit : *found) {
    // Only the path is moved out of the hit, so its id and score are still good to read. Each
    // snippet costs one query on the connection.
    hits.push_back({.path = std::move(hit.path),
                    .snippet = semantic_hit_snippet(indexed_text(connection, hit.file_id)),
                    .file_id = hit.file_id,
                    .score = static_cast<double>(hit.score)});
  }
  // Must be built before `hits` is moved into the answer, because the ranked paths point into its
  // strings.
  std::string summary = semantic_answer_summary(plan, question, ranked_paths(hits));
  return DocumentAnswer{.question = question,
                        .summary = std::move(summary),
                        .hits = std::move(hits),
                        .plan = plan,
                        .mode = AnswerMode::Semantic};
}

// ---- the keyword path

tl::expected<DocumentAnswer, store::StoreError> keyword_answer(store::Connection& connection,
                                                               const std::string& question,
                                                               std::optional<QueryPlan> plan, std::uint64_t limit,
                                                               std::optional<std::int64_t> workspace) {
  const std::string text = keyword_text(plan, question);
  // Clamps before the cast to a signed count. Without it a limit of 2^63 would turn into a
  // negative number of rows.
  const auto rows = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  auto found = search::search_files_fts(connection, text, rows, workspace);
  if (!found) return tl::unexpected(std::move(found).error());
  // The looser search runs only when the strict one found nothing at all. A strict result shorter
  // than the limit is kept as it is, and an error from either search is returned instead of being
  // taken for an empty result.
  if (found->empty()) {
    found = search::search_files_fts_any_term(connection, text, rows, workspace);
    if (!found) return tl::unexpected(std::move(found).error());
  }
  // The message quotes the whole question, not the reduced text that was searched. Moving the plan
  // is fine on this branch because it returns at once.
  if (found->empty()) return empty_document_answer(question, no_keyword_match_message(question), std::move(plan));

  std::vector<DocumentHit> hits;
  hits.reserve(found->size());
  for (search::SearchHit& row : *found) {
    hits.push_back(
        {.path = std::move(row.path), .snippet = std::move(row.snippet), .file_id = row.file_id, .score = row.score});
  }
  std::string summary = keyword_answer_summary(question, ranked_paths(hits));
  return DocumentAnswer{.question = question,
                        .summary = std::move(summary),
                        .hits = std::move(hits),
                        .plan = std::move(plan),
                        .mode = AnswerMode::Bm25};
}

// A parser failure becomes an absent plan, not an error. Both search paths accept that: the filter
// stays open and the question's own words are searched.
std::optional<QueryPlan> plan_question(const std::string& question) {
  auto plan = run_query_parser(question);
  if (!plan) return std::nullopt;
  log()->info("query plan intent={} refined={} lang={} ext={}", documents::enum_name(documents::kQueryIntentNames, plan->intent),
              plan->refined_query, plan->language, fmt::join(plan->extension_any, ","));
  return std::move(*plan);
}

}  // namespace

std::string_view answer_mode_name(AnswerMode mode) {
  switch (mode) {
    case AnswerMode::Semantic:
      return "semantic";
    case AnswerMode::Bm25:
      return "bm25";
    case AnswerMode::Empty:
      return "empty";
  }
  return "empty";
}

search::SemanticFilter document_search_filter(const std::optional<QueryPlan>& plan, std::int64_t now_seconds) {
  search::SemanticFilter filter;
  if (!plan) return filter;
  if (plan->recency) {
    // The window is counted back in whole days from the given time, not from calendar boundaries.
    // For a week and a current time of 1700000000, the bound is 1700000000 - 604800 = 1699395200.
    if (const auto days = recency_days(*plan->recency)) filter.modified_since = now_seconds - *days * kDaySeconds;
  }
  for (const std::string& entry : plan->extension_any) {
    // Trimming comes first, since a leading space would hide the dot from the loop. " .PDF "
    // becomes ".PDF", then "PDF", and is stored as "pdf"; dots inside, as in "tar.gz", stay.
    std::string_view extension = common::trim_white_space_view(entry);
    while (extension.starts_with('.')) extension.remove_prefix(1);
    // An entry such as "." has nothing left by now and adds no restriction.
    if (extension.empty()) continue;
    filter.extensions.push_back(common::to_lower_full(extension));
  }
  return filter;
}

tl::expected<DocumentAnswer, store::StoreError> answer_document_question(store::Connection& connection,
                                                                         std::string_view question,
                                                                         std::uint64_t limit,
                                                                         std::optional<std::int64_t> workspace) {
  const std::string trimmed = common::trim_white_space(question);
  // Returns before the parser or any search is asked, so a blank question costs no backend call
  // and has no plan.
  if (trimmed.empty()) return empty_document_answer(std::string(question), std::string(kEmptyQuestionSummary), {});
  limit = std::max<std::uint64_t>(limit, 1);

  // Planned before the account check because the keyword path uses the plan too, signed in or not.
  std::optional<QueryPlan> plan = plan_question(trimmed);
  if (account::account_session_present()) {
    if (auto config = search::embedding_model_config()) {
      // The plan is lent, not moved, so it is still whole if the keyword path has to take over.
      auto answered = semantic_answer(connection, *config, trimmed, plan, limit, workspace);
      // There are three outcomes: an error is logged and dropped, an answer is returned, and none
      // falls through silently to the keyword search.
      if (!answered) {
        log()->warn("{} error={}", kSemanticPathFailed, answered.error().message());
      } else if (*answered) {
        return std::move(**answered);
      }
    }
  }
  return keyword_answer(connection, trimmed, std::move(plan), limit, workspace);
}

}  // namespace tarvo::assistant
