/*
 * Reads and writes, through prepared SQL, the classification and the unavailable marker a file can
 * have, both keyed by file id and tied to a content hash. The lookups come first: a pass can
 * compare the file's own hash and marker, then look for a twin row whose result can be copied, all
 * without a request. The two writers keep the tables exclusive, as storing a classification
 * deletes the marker and recording a marker deletes the classification and the embedding. Both
 * finish by refreshing the file's document graph, whose failure is logged and leaves the stored
 * result standing.
 */
#include "search/classification/doc_meta.hpp"

#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "common/time/time.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/graph/graph_sync.hpp"
#include "search/index_errors.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace tarvo::search {

namespace {

constexpr std::string_view kStoredHash = "SELECT body_hash FROM file_doc_metadata WHERE file_id = ?1";

// instr gives the 1-based position of the first match, so `<> 1` drops just the reasons that begin
// with the unusable-answer text. A refusal that quotes the same text further on gives a larger
// position and still counts; one without it gives 0 and counts too.
constexpr std::string_view kMarkedUnavailable =
    "SELECT 1 FROM file_doc_classification_unavailable "
    "WHERE file_id = ?1 AND body_hash = ?2 AND policy_revision = ?3 AND instr(reason, ?4) <> 1";

// The twin is another files row with the same path under a root with the
// same path: the same file seen through another workspace.
constexpr std::string_view kReusableMetadata =
    "SELECT m.model, m.raw_json FROM file_doc_metadata m "
    "JOIN files f ON f.id = m.file_id JOIN roots r ON r.id = f.root_id "
    "WHERE m.body_hash = ?1 AND f.id <> ?2 AND f.path = ?3 AND r.path = ?4 LIMIT 1";

// Besides the twin conditions of the metadata lookup, this one needs the present policy revision
// and a reason that is a refusal, so copying a marker cannot spread an unusable answer to another
// workspace.
constexpr std::string_view kReusableMarker =
    "SELECT u.model, u.reason FROM file_doc_classification_unavailable u "
    "JOIN files f ON f.id = u.file_id JOIN roots r ON r.id = f.root_id "
    "WHERE u.body_hash = ?1 AND u.policy_revision = ?2 AND f.id <> ?3 AND f.path = ?4 AND r.path = ?5 "
    "AND instr(u.reason, ?6) <> 1 LIMIT 1";

// Neither the policy revision nor the kind of reason is filtered here, so an unusable answer or a
// marker of an earlier policy can be the one shown. Times are whole seconds, so file_id settles
// ties and keeps the choice stable.
constexpr std::string_view kLatestReason =
    "SELECT u.reason FROM file_doc_classification_unavailable u "
    "JOIN files f ON f.id = u.file_id JOIN roots r ON r.id = f.root_id "
    "WHERE r.workspace_id = ?1 ORDER BY u.created_at DESC, u.file_id DESC LIMIT 1";

constexpr std::string_view kCountMetadata = "SELECT count(*) FROM file_doc_metadata";

// The order among types with equal counts is left open by this query.
constexpr std::string_view kDocTypeCounts =
    "SELECT m.doc_type, count(*) AS n FROM file_doc_metadata m "
    "JOIN files f ON f.id = m.file_id JOIN roots r ON r.id = f.root_id "
    "WHERE r.workspace_id = ?1 GROUP BY m.doc_type ORDER BY n DESC";

// The conflict on file_id keeps one row per file. created_at is overwritten as well, so it tells
// when the present classification was stored, not when the file was first classified.
constexpr std::string_view kUpsertMetadata =
    "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, language, "
    "is_in_project, keywords_json, raw_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(file_id) DO UPDATE SET model = excluded.model, body_hash = excluded.body_hash, "
    "doc_type = excluded.doc_type, description = excluded.description, topic_cluster = excluded.topic_cluster, "
    "language = excluded.language, is_in_project = excluded.is_in_project, keywords_json = excluded.keywords_json, "
    "raw_json = excluded.raw_json, created_at = excluded.created_at";

constexpr std::string_view kUpsertMarker =
    "INSERT INTO file_doc_classification_unavailable(file_id, model, body_hash, policy_revision, reason, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(file_id) DO UPDATE SET model = excluded.model, body_hash = excluded.body_hash, "
    "policy_revision = excluded.policy_revision, reason = excluded.reason, created_at = excluded.created_at";

// The three deletes succeed when the file has no such row, so the writers run them without looking
// first.
constexpr std::string_view kDeleteMarker = "DELETE FROM file_doc_classification_unavailable WHERE file_id = ?1";
constexpr std::string_view kDeleteMetadata = "DELETE FROM file_doc_metadata WHERE file_id = ?1";
constexpr std::string_view kDeleteEmbedding = "DELETE FROM file_embeddings WHERE file_id = ?1";

auto log() { return common::logger("tarvo::search"); }

std::int64_t now_seconds() { return common::unix_seconds(std::chrono::system_clock::now()); }

// No keywords give `[]` rather than an empty text, so the column holds valid JSON either way.
std::string keywords_json(const std::vector<std::string>& keywords) {
  return common::write_json(nlohmann::json(keywords));
}

tl::expected<void, memory::MemoryError> sync_graph_of(store::Connection& connection, std::int64_t file_id,
                                                      const DocumentGraphSync& sync_graph) {
  // An empty std::function tests false, which is how the writers' default argument `{}` reaches
  // the memory module's own sync.
  if (sync_graph) return sync_graph(connection, file_id);
  return memory::sync_document_graph(connection, file_id, std::nullopt);
}

// Opens no transaction, so the graph changes join whatever transaction the caller has open. The
// error ends here as a warning, because the classification is valid without its graph.
void refresh_graph(store::Connection& connection, std::int64_t file_id, const DocumentGraphSync& sync_graph,
                   std::string_view failure) {
  if (auto synced = sync_graph_of(connection, file_id, sync_graph); !synced) {
    log()->warn("{} error={} file_id={}", failure, memory_error_debug(synced.error()), file_id);
  }
}

// After the marker has committed: the file's graph changes all at once or
// not at all (leaving the scope uncommitted rolls back).
tl::expected<void, memory::MemoryError> sync_graph_alone(store::Connection& connection, std::int64_t file_id,
                                                         const DocumentGraphSync& sync_graph) {
  // SQLite does not nest BEGIN, so this must run after the marker's transaction has ended. An
  // immediate transaction takes the write lock at once, before the sync does any work.
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  TRY(sync_graph_of(connection, file_id, sync_graph));
  TRY(transaction.commit());
  return {};
}

void refresh_graph_alone(store::Connection& connection, std::int64_t file_id, const DocumentGraphSync& sync_graph,
                         std::string_view failure) {
  if (auto synced = sync_graph_alone(connection, file_id, sync_graph); !synced) {
    log()->warn("{} error={} file_id={}", failure, memory_error_debug(synced.error()), file_id);
  }
}

}  // namespace

tl::expected<std::optional<std::string>, store::StoreError> stored_metadata_hash(store::Connection& connection,
                                                                                 std::int64_t file_id) {
  auto statement = TRY(connection.prepare(kStoredHash));
  TRY(statement.bind_all(file_id));
  // No row is an ordinary result, an empty optional inside a successful expected; the error side
  // is kept for failing statements.
  if (!TRY(statement.step())) return std::optional<std::string>();
  return statement.column_text(0);
}

tl::expected<bool, store::StoreError> classification_marked_unavailable(store::Connection& connection,
                                                                        std::int64_t file_id,
                                                                        std::string_view body_hash) {
  auto statement = TRY(connection.prepare(kMarkedUnavailable));
  TRY(statement.bind_all(file_id, body_hash, kClassificationPolicyRevision, kUnusableAnswerReason));
  // The row's existence is the answer and its value is not read. A marker stored under revision 2
  // gives false while the present revision is 3, and so does one for an older content hash.
  return statement.step();
}

tl::expected<std::optional<ReusableDocMetadata>, store::StoreError> reusable_doc_metadata(
    store::Connection& connection, std::int64_t file_id, std::string_view file_path, std::string_view root_path,
    std::string_view body_hash) {
  auto statement = TRY(connection.prepare(kReusableMetadata));
  TRY(statement.bind_all(body_hash, file_id, file_path, root_path));
  if (!TRY(statement.step())) return std::optional<ReusableDocMetadata>();
  // The record is rebuilt from raw_json alone, since the separate columns lack the file path and
  // extension. Just one twin row is fetched, so if it does not read, the result is none and no
  // other twin is tried.
  auto doc = read_file_doc(statement.column_text(1).value_or(""));
  if (!doc) return std::optional<ReusableDocMetadata>();
  return ReusableDocMetadata{statement.column_text(0).value_or(""), std::move(*doc)};
}

tl::expected<std::optional<ReusableUnavailableMarker>, store::StoreError> reusable_unavailable_marker(
    store::Connection& connection, std::int64_t file_id, std::string_view file_path, std::string_view root_path,
    std::string_view body_hash) {
  auto statement = TRY(connection.prepare(kReusableMarker));
  // The parameters are bound by position, and their order differs from the metadata lookup: the
  // policy revision comes second, before the file id.
  TRY(statement.bind_all(body_hash, kClassificationPolicyRevision, file_id, file_path, root_path,
                         kUnusableAnswerReason));
  if (!TRY(statement.step())) return std::optional<ReusableUnavailableMarker>();
  return ReusableUnavailableMarker{statement.column_text(0).value_or(""), statement.column_text(1).value_or("")};
}

tl::expected<std::optional<std::string>, store::StoreError> latest_unavailable_reason(store::Connection& connection,
                                                                                      std::int64_t workspace_id) {
  auto statement = TRY(connection.prepare(kLatestReason));
  TRY(statement.bind_all(workspace_id));
  if (!TRY(statement.step())) return std::optional<std::string>();
  return statement.column_text(0);
}

tl::expected<std::int64_t, store::StoreError> count_doc_metadata(store::Connection& connection) {
  auto statement = TRY(connection.prepare(kCountMetadata));
  // An aggregate without GROUP BY yields one row even for an empty table, so a row is required
  // here and an empty table counts 0. The count spans all workspaces, unlike doc_type_counts.
  TRY(statement.step_row());
  return statement.column_int64(0);
}

tl::expected<std::vector<DocTypeCount>, store::StoreError> doc_type_counts(store::Connection& connection,
                                                                           std::int64_t workspace_id) {
  auto statement = TRY(connection.prepare(kDocTypeCounts));
  TRY(statement.bind_all(workspace_id));
  std::vector<DocTypeCount> counts;
  // A type with no classified file has no entry, and a workspace without classifications gives an
  // empty vector. A step that fails midway returns the error and drops the counts gathered so far.
  while (TRY(statement.step())) {
    counts.push_back({statement.column_text(0).value_or(""), statement.column_int64(1)});
  }
  return counts;
}

std::string file_doc_raw_json(const FileDoc& doc) {
  // ordered_json keeps the fields as listed; plain nlohmann::json would sort them by key and
  // change the stored text.
  nlohmann::ordered_json raw = {
      {"doc_type", doc_type_text(doc.doc_type)},
      {"file_extension", doc.file_extension},
      {"file_path", doc.file_path},
      {"is_in_project", doc.is_in_project},
      {"description", doc.description},
      {"topic_cluster", doc.topic_cluster},
      {"keywords", doc.keywords},
      {"language", doc.language},
  };
  return common::write_json(raw);
}

tl::expected<void, store::StoreError> store_file_doc_metadata(store::Connection& connection, std::int64_t file_id,
                                                              const FileDoc& doc, std::string_view model,
                                                              std::string_view body_hash,
                                                              const DocumentGraphSync& sync_graph) {
  // Type, keywords and the other fields are stored twice: in columns that SQL can group and filter
  // by, and whole in raw_json, from which a twin's record is read. Both come from the same doc in
  // one statement, so they cannot drift apart.
  TRY(connection.execute(kUpsertMetadata, file_id, model, body_hash, doc_type_text(doc.doc_type), doc.description,
                         doc.topic_cluster, doc.language, doc.is_in_project ? 1 : 0, keywords_json(doc.keywords),
                         file_doc_raw_json(doc), now_seconds()));
  // The marker goes whatever content hash or policy revision it carries, since the file now has a
  // classification.
  TRY(connection.execute(kDeleteMarker, file_id));
  // Runs after both writes on the same connection, so the sync sees the new row and no marker.
  refresh_graph(connection, file_id, sync_graph, kGraphMetadataSyncFailed);
  return {};
}

tl::expected<void, store::StoreError> record_doc_meta_unavailable(store::Connection& connection, std::int64_t file_id,
                                                                  std::string_view model, std::string_view body_hash,
                                                                  std::string_view reason,
                                                                  const DocumentGraphSync& sync_graph) {
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  // The cut keeps the start of the reason. The unusable-answer text is 43 characters long, well
  // under the limit of 500, so the lookups can still recognise it in a shortened reason.
  const std::string stored_reason = common::truncate_with_ellipsis(reason, kUnavailableReasonCharacters);
  TRY(connection.execute(kUpsertMarker, file_id, model, body_hash, kClassificationPolicyRevision, stored_reason,
                         now_seconds()));
  // With the row gone, stored_metadata_hash returns none, so an older classification cannot pass
  // for a current one beside the marker.
  TRY(connection.execute(kDeleteMetadata, file_id));
  TRY(connection.execute(kDeleteEmbedding, file_id));
  // Each TRY above returns with the transaction uncommitted, which rolls back the marker and the
  // deletes together. Committing before the graph refresh means a failing sync cannot undo the
  // marker, and frees the connection for the refresh's own transaction.
  TRY(transaction.commit());
  refresh_graph_alone(connection, file_id, sync_graph, kGraphUnavailableSyncFailed);
  return {};
}

}  // namespace tarvo::search
