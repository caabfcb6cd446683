// The search, question and file-lookup commands of the windows; see
// search_commands.hpp.

#include "desktop/commands/workspace/search_commands.hpp"

#include "assistant/document_answers/document_question.hpp"
#include "assistant/records/query_plan.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/commands/store_body.hpp"
#include "desktop/commands/workspace/workspace_args.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "desktop/state/app_state.hpp"
#include "search/fts/body_text.hpp"
#include "search/context/suggested_questions.hpp"
#include "store/audit.hpp"
#include "store/connection.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kDefaultCitations = 5;
constexpr std::uint64_t kDefaultRecommendations = 6;
constexpr std::uint64_t kFewestRecommendations = 3;
constexpr std::uint64_t kMostRecommendations = 12;
// The second placeholder takes the store's own error message.
constexpr std::string_view kFileNotInIndex = "file_id {} not in index: {}";
constexpr std::string_view kFileOfAnotherWorkspace = "file_id {} is not in workspace '{}'";

// Takes the hits by value so that paths and snippets are moved, not copied; the order of the
// search is kept.
std::vector<SearchHit> search_hits(std::vector<search::SearchHit> found) {
  std::vector<SearchHit> hits;
  hits.reserve(found.size());
  for (auto& hit : found) hits.push_back({hit.file_id, std::move(hit.path), std::move(hit.snippet), hit.score});
  return hits;
}

// The same conversion for the passages an answer rests on, so both commands hand the front end one
// shape of hit.
std::vector<SearchHit> citation_hits(std::vector<assistant::DocumentHit> citations) {
  std::vector<SearchHit> hits;
  hits.reserve(citations.size());
  for (auto& cited : citations) {
    hits.push_back({cited.file_id, std::move(cited.path), std::move(cited.snippet), cited.score});
  }
  return hits;
}

// The front end branches on the capitalised names; the audit trail keeps
// the lower-case ones of the answering.
std::string_view reply_mode_name(assistant::AnswerMode mode) {
  switch (mode) {
    case assistant::AnswerMode::Semantic:
      return "Semantic";
    case assistant::AnswerMode::Bm25:
      return "Bm25";
    case assistant::AnswerMode::Empty:
      return "Empty";
  }
  // Reached only by a value outside the three names above.
  return "Empty";
}

// The citations come as an argument of their own because the caller has already moved the hits out
// of the answer; answer.hits must not be read here. A missing plan is written as null, so the key
// is present either way.
Json serialize_ask_answer(const assistant::DocumentAnswer& answer, std::vector<SearchHit> citations) {
  Json json = Json::object();
  json["question"] = answer.question;
  json["summary"] = answer.summary;
  json["citations"] = serialize_search_hit(citations);
  json["mode"] = reply_mode_name(answer.mode);
  json["plan"] = answer.plan ? Json(assistant::query_plan_json(*answer.plan)) : Json(nullptr);
  return json;
}

// Answered before its audit row is written: the row waits for the writer,
// the user does not. The command runs on a task of its own (it is
// asynchronous), which would only wait for a blocking task, so the search
// runs right there.
void search_fts(CommandContext& context, const SearchFtsArgs& args, CommandAnswer answer) {
  // The full-text index takes a signed count; a larger one means "all".
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(args.limit, std::numeric_limits<std::int64_t>::max()));
  // Kept outside the lambda because the hits themselves are used up in building the reply text,
  // and the audit row needs their number afterwards.
  std::size_t found_hits = 0;
  // Called on the spot so that the reader's guard is released when the lambda returns, before the
  // answer goes out and before the audit row waits for the writer. With the guard held longer, a
  // pooled reader would stay taken through that wait.
  const CommandResult result = [&]() -> CommandResult {
    auto guard = context.state.ui_readers->lock_idle_reader();
    if (!guard) return tl::unexpected(guard.error().message());
    auto found = search::search_files_fts((*guard)->connection, args.query, limit, std::nullopt);
    if (!found) return tl::unexpected(found.error().message());
    // Counted before the vector is moved away in the next step.
    found_hits = found->size();
    return ordered_text_result(search_hits_text(search_hits(std::move(*found))));
  }();
  // A failed search is answered with its error and leaves no audit row.
  if (!result) {
    answer(result);
    return;
  }
  // The pooled reader is read-only, so the row goes through the writer.
  answer_then_record_audit(answer, result, context.state.store, store::AuditKind::Search,
                           {{"hits", found_hits}, {"mode", "bm25"}, {"q", args.query}, {"source", kAuditSource}});
}

// Answers one question from start to end on a connection opened here, which also takes the audit
// row, so neither the pooled readers nor the shared writer is used. A failure to open or to answer
// returns before anything is recorded.
CommandResult ask_body(const std::filesystem::path& db_path, const std::string& question, std::uint64_t k) {
  auto opened = store::repo_open_connection(db_path, false);
  if (!opened) return tl::unexpected(opened.error().message());
  auto answered = assistant::answer_document_question(opened->connection, question, k, std::nullopt);
  if (!answered) return tl::unexpected(answered.error().message());
  assistant::DocumentAnswer answer = std::move(*answered);
  // Must come before the hits are moved out below: the row counts them, and a moved-from vector no
  // longer has a dependable size. The mode is written in the audit trail's spelling, not in that
  // of the reply.
  record_audit(*opened, store::AuditKind::Ask,
               {{"citations", answer.hits.size()},
                {"mode", assistant::answer_mode_name(answer.mode)},
                {"q", question},
                {"source", kAuditSource}});
  std::vector<SearchHit> citations = citation_hits(std::move(answer.hits));
  return ordered_result(serialize_ask_answer(answer, std::move(citations)));
}

CommandResult ask(CommandContext& context, const AskArgs& args) {
  // Held until the body has ended, whichever way it ends.
  auto token = work_gate_enter_shared(context.state.work_gate);
  if (!token) return tl::unexpected(std::move(token).error());
  // The closure owns its copies of the path and the question, and the citation count is settled
  // before it starts: no k becomes 5, and 0 becomes 1.
  return run_blocking([db_path = context.state.ui_readers->db_path(), question = args.question,
                       k = ask_citation_count(args.k)] { return ask_body(db_path, question, k); });
}

CommandResult ask_recommendations(CommandContext& context, const AskRecommendationsArgs& args) {
  return run_store_body(
      context.state.ui_readers->ui_reader(),
      [limit = recommendation_count(args.limit), lang = args.lang](store::Connection& reader) -> CommandResult {
        // The language view borrows from the closure's string, which lives as long as the call; no
        // language is passed on as nullopt.
        auto suggested = search::document_question_suggestions(
            reader, limit, lang ? std::optional<std::string_view>(*lang) : std::nullopt);
        if (!suggested) return tl::unexpected(suggested.error().message());
        return nlohmann::json(std::move(*suggested));
      });
}

// Turns the workspace name into its id first, so an unknown workspace is reported as such before
// the file is looked up.
CommandResult get_file_path(CommandContext& context, const GetFilePathArgs& args) {
  return run_store_body(context.state.ui_readers->ui_reader(),
                        [id = args.file_id, workspace = args.workspace](store::Store& store) -> CommandResult {
    auto workspace_id = workspace_by_name_or_message(store, workspace);
    if (!workspace_id) return tl::unexpected(std::move(workspace_id.error()));
    // Shared by the prepare, bind and step failures below, so the window sees one wording for all
    // three, with the store's message at its end.
    const auto not_in_index = [id](const store::StoreError& error) {
      return tl::unexpected(fmt::format(kFileNotInIndex, id, error.message()));
    };
    // A file row names only its root, so the workspace it belongs to is found through the join.
    // Column 0 is the path and column 1 the workspace id; the reads below depend on that order.
    auto statement =
        store.connection.prepare("SELECT f.path, r.workspace_id FROM files f JOIN roots r ON r.id = f.root_id WHERE f.id = ?1");
    if (!statement) return not_in_index(statement.error());
    if (auto bound = statement->bind(1, id); !bound) return not_in_index(bound.error());
    if (auto row = statement->step_row(); !row) return not_in_index(row.error());
    // Compared before the path is read, so a file of another workspace gives away no path. The
    // message names the workspace asked for, not the one that holds the file.
    if (statement->column_int64(1) != *workspace_id) {
      return tl::unexpected(fmt::format(kFileOfAnotherWorkspace, id, workspace));
    }
    // A path column without text is answered as an empty string, not as an error.
    return nlohmann::json(statement->column_text(0).value_or(""));
  });
}

}  // namespace

// Only the lower end is bounded: no value gives 5, 0 gives 1, and 40 stays 40.
std::uint64_t ask_citation_count(std::optional<std::uint64_t> k) {
  return std::max<std::uint64_t>(k.value_or(kDefaultCitations), 1);
}

// A count outside the range is moved to the nearer end, not refused: 1 gives 3, 8 stays 8, 50
// gives 12. The default passes through the same clamp, so changing it to a number outside the
// range would have no effect beyond the bound.
std::uint64_t recommendation_count(std::optional<std::uint64_t> limit) {
  return std::clamp(limit.value_or(kDefaultRecommendations), kFewestRecommendations, kMostRecommendations);
}

// search_fts is registered as deferred because it calls its answer itself and goes on to write the
// audit row; the other three answer by returning their result.
void register_search_commands(CommandBodies& bodies) {
  bodies.add_deferred<SearchFtsArgs>("search_fts", search_fts);
  bodies.add<AskArgs>("ask", ask);
  bodies.add<AskRecommendationsArgs>("ask_recommendations", ask_recommendations);
  bodies.add<GetFilePathArgs>("get_file_path", get_file_path);
}

}  // namespace tarvo::desktop
