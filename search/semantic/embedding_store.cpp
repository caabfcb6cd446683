/*
 * Keeps one embedding per file in SQLite and finds the files nearest to a query vector. Both
 * public searches begin with start_search; semantic_file_search then tries the in-memory copy and
 * falls back to scan_search, which scan_semantic_file_search uses directly. Counting and scanning
 * share row_is_current, so a row whose description has changed is left out of both. search_sql and
 * bind_search form a pair: one numbers the placeholders, the other fills them in the same order.
 */
#include "search/semantic/embedding_store.hpp"

#include "account/model_protocol.hpp"
#include "common/text/f32_le.hpp"
#include "common/crypto/sha256.hpp"
#include "common/time/time.hpp"
#include "common/try.hpp"
#include "search/semantic/semantic_index.hpp"
#include "search/semantic/dot_kernels.hpp"
#include "search/semantic/semantic_scoring.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace tarvo::search {

namespace {

// The conflict target is file_id alone, so embedding a file under a second model overwrites its
// row for the first; a file never has rows for two models.
constexpr std::string_view kInsertEmbedding =
    "INSERT INTO file_embeddings(file_id, model, dim, body_hash, vector, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(file_id) DO UPDATE SET model = excluded.model, dim = excluded.dim, "
    "body_hash = excluded.body_hash, vector = excluded.vector, created_at = excluded.created_at";

// The stored models one after another in the model index's order, each
// found by a seek: every search asks, and a scan of the index for the
// models other than its own would cost it a pass over every row.
constexpr std::string_view kFirstStoredModel = "SELECT min(model) FROM file_embeddings";
// The strict `>` steps past every row of the name just seen. min() over no rows still returns one
// row, holding NULL, and that is how the walk in migrate_embedding_model knows it has reached the
// end.
constexpr std::string_view kNextStoredModel = "SELECT min(model) FROM file_embeddings WHERE model > ?1";

constexpr std::string_view kRelabel = "UPDATE file_embeddings SET model = ?1 WHERE model = ?2";

// length() of a NULL description is NULL, so the last condition drops missing descriptions as well
// as empty ones.
constexpr std::string_view kDescribedHashes =
    "SELECT e.body_hash, m.description FROM file_embeddings AS e "
    "JOIN file_doc_metadata AS m ON m.file_id = e.file_id "
    "WHERE e.model = ?1 AND e.dim = ?2 AND length(m.description) > 0";

// The search reads the table in rowid order: through idx_embedding_model_hash
// the rows would come in hash order, one random page read each, several
// times slower on a large store. CROSS JOIN keeps the embeddings the outer
// loop and NOT INDEXED keeps that loop a plain scan.
constexpr std::string_view kSearchRows =
    "SELECT e.file_id, f.path, e.vector, e.body_hash, m.description "
    "FROM file_embeddings AS e NOT INDEXED "
    "CROSS JOIN files AS f ON f.id = e.file_id "
    "CROSS JOIN file_doc_metadata AS m ON m.file_id = e.file_id "
    "WHERE e.model = ?1 AND e.dim = ?2 AND length(m.description) > 0";

// Kept apart from kSearchRows because the filter conditions go in between. The order must be
// fixed, since scan_search numbers the rows as they come and hands that number on with each hit.
constexpr std::string_view kSearchOrder = " ORDER BY e.file_id";

// The view points into memory SQLite owns and ends when the statement is stepped, reset or
// destroyed, so text that must last longer has to be copied. The text is fetched before its size
// because fetching may convert the value and change its length in bytes.
std::string_view column_view(const store::Statement& row, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), index));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), index))};
}

// SQLite returns a null pointer for an empty blob as well as for NULL; both become an empty span.
// The bytes live no longer than the row, as in column_view.
std::span<const std::uint8_t> column_bytes(const store::Statement& row, int index) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(row.handle(), index));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), index))};
}

// Whether the row's stored hash (column `hash`) is the hash of the file's
// present description (column `description`).
bool row_is_current(const store::Statement& row, int hash, int description) {
  const std::string_view stored = column_view(row, hash);
  // The description is hashed anew for each row, so an edit retires the vector without any write
  // to file_embeddings.
  return stored == common::sha256_hex(column_view(row, description));
}

// Cosine similarity in single precision, each sum taken in index order,
// the dot product through the kernel the in-memory copy scores with.
float cosine(detail::DotKernel kernel, std::span<const float> query, float query_norm,
             std::span<const float> vector) {
  // row_dot gets only a pointer and reads query.size() floats from it, so `vector` must be at
  // least that long; scan_search checks the length before it calls.
  return detail::cosine_of(detail::row_dot(kernel, query, vector.data()), detail::sum_of_squares(vector), query_norm);
}

std::string search_sql(const SemanticFilter& filter, bool by_workspace) {
  std::string sql(kSearchRows);
  // ?1 and ?2, the model and the dimension, are already in kSearchRows. With a workspace, two
  // extensions and a date, the workspace becomes ?3, the extensions ?4 and ?5, and the date ?6.
  int parameter = 2;
  if (by_workspace) {
    sql += fmt::format(" AND f.root_id IN (SELECT id FROM roots WHERE workspace_id = ?{})", ++parameter);
  }
  if (!filter.extensions.empty()) {
    sql += " AND f.ext IN (";
    // Only placeholders enter the SQL text; the extensions themselves are bound later, so quotes
    // in them cannot change the statement.
    for (std::size_t i = 0; i < filter.extensions.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += fmt::format("?{}", ++parameter);
    }
    sql += ')';
  }
  if (filter.modified_since) sql += fmt::format(" AND f.mtime >= ?{}", ++parameter);
  sql += kSearchOrder;
  return sql;
}

tl::expected<void, store::StoreError> bind_search(store::Statement& statement, std::string_view model,
                                                  std::uint32_t dim, const SemanticFilter& filter,
                                                  std::optional<std::int64_t> workspace_id) {
  // Starts at 0, not 2, because the model and dimension are bound here too. A condition added to
  // search_sql needs its bind at the same place in this sequence, or every later value lands on
  // the wrong placeholder.
  int parameter = 0;
  TRY(statement.bind(++parameter, model));
  TRY(statement.bind(++parameter, dim));
  if (workspace_id) TRY(statement.bind(++parameter, *workspace_id));
  for (const std::string& extension : filter.extensions) TRY(statement.bind(++parameter, extension));
  if (filter.modified_since) TRY(statement.bind(++parameter, *filter.modified_since));
  return {};
}

// What every semantic search does first: relabel alias rows, refuse a query
// of another length.
tl::expected<void, store::StoreError> start_search(store::Connection& connection, std::string_view model,
                                                   std::uint32_t dim, std::span<const float> query);

// Scores every current row the filters let through.
tl::expected<std::vector<SemanticHit>, store::StoreError> scan_search(store::Connection& connection,
                                                                      std::string_view model, std::uint32_t dim,
                                                                      std::span<const float> query, std::size_t k,
                                                                      const SemanticFilter& filter,
                                                                      std::optional<std::int64_t> workspace_id);

}  // namespace

tl::expected<void, store::StoreError> insert_file_embedding(store::Connection& connection, std::int64_t file_id,
                                                            std::string_view model, std::uint32_t dim,
                                                            std::string_view body_hash, std::span<const float> vector) {
  // scan_search skips a row whose blob does not fit its dimension, so a row written with the wrong
  // length would never be found.
  if (vector.size() != dim) {
    return tl::unexpected(store::StoreError::other(fmt::format("vector length {} != dim {}", vector.size(), dim)));
  }
  const std::int64_t now = common::unix_seconds(std::chrono::system_clock::now());
  return connection.execute(kInsertEmbedding, file_id, model, dim, body_hash, common::encode_f32_le(vector), now);
}

tl::expected<std::uint64_t, store::StoreError> load_embedding_hashes(store::Connection& connection,
                                                                     std::string_view model, std::uint32_t dim) {
  // Has to come before the count: kDescribedHashes compares the model name exactly and would miss
  // rows still stored under a raw name.
  TRY(migrate_embedding_model(connection, model));
  auto statement = TRY(connection.prepare(kDescribedHashes));
  TRY(statement.bind_all(model, dim));
  std::uint64_t current = 0;
  while (TRY(statement.step())) {
    if (row_is_current(statement, 0, 1)) ++current;
  }
  return current;
}

tl::expected<void, store::StoreError> migrate_embedding_model(store::Connection& connection, std::string_view model) {
  // Names without the role prefix return before any statement is prepared, which keeps this cheap
  // for the searches that call it each time.
  if (!model.starts_with(account::kEmbeddingRolePrefix)) return {};
  // The names are collected first and both read statements are destroyed at the end of the inner
  // block, so the updates do not change the model column while the walk is still reading it.
  std::vector<std::string> stored_models;
  {
    auto first = TRY(connection.prepare(kFirstStoredModel));
    auto next = TRY(connection.prepare(kNextStoredModel));
    store::Statement* asked = &first;
    // With models a, b and c stored, the first statement finds a, then `next` is asked for the
    // name after a, after b and after c, and the last answer is NULL. An empty table gives NULL at
    // once.
    while (TRY(asked->step()) && !asked->column_is_null(0)) {
      // Copied before the reset, which ends the row the view points into. `next` is reset as well
      // before it is bound, because SQLite refuses new values for a statement that is still
      // running.
      std::string found(column_view(*asked, 0));
      (void)sqlite3_reset(asked->handle());
      if (found != model) stored_models.push_back(found);
      (void)sqlite3_reset(next.handle());
      TRY(next.bind_all(found));
      asked = &next;
    }
  }
  for (const std::string& name : stored_models) {
    // Several raw names can stand for the same alias, so the loop goes on after a match.
    if (account::managed_embedding_model_id(name) != model) continue;
    TRY(connection.execute(kRelabel, model, name));
  }
  return {};
}

namespace {

tl::expected<void, store::StoreError> start_search(store::Connection& connection, std::string_view model,
                                                   std::uint32_t dim, std::span<const float> query) {
  // Relabelling comes before the length check, so even a query that is then refused leaves the
  // rows relabelled.
  TRY(migrate_embedding_model(connection, model));
  if (query.size() != dim) {
    return tl::unexpected(
        store::StoreError::other(fmt::format("query dim {} != stored dim {}", query.size(), dim)));
  }
  return {};
}

}  // namespace

tl::expected<std::vector<SemanticHit>, store::StoreError> semantic_file_search(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::span<const float> query,
    std::size_t k, const SemanticFilter& filter, std::optional<std::int64_t> workspace_id) {
  TRY(start_search(connection, model, dim, query));
  // An empty result means the copy cannot serve this connection, and the scan takes over. An error
  // is returned as it is and does not lead to a scan.
  if (auto copied = TRY(semantic_index_search(connection, model, dim, query, k, filter, workspace_id))) {
    return std::move(*copied);
  }
  return scan_search(connection, model, dim, query, k, filter, workspace_id);
}

tl::expected<std::vector<SemanticHit>, store::StoreError> scan_semantic_file_search(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::span<const float> query,
    std::size_t k, const SemanticFilter& filter, std::optional<std::int64_t> workspace_id) {
  TRY(start_search(connection, model, dim, query));
  return scan_search(connection, model, dim, query, k, filter, workspace_id);
}

namespace {

tl::expected<std::vector<SemanticHit>, store::StoreError> scan_search(store::Connection& connection,
                                                                      std::string_view model, std::uint32_t dim,
                                                                      std::span<const float> query, std::size_t k,
                                                                      const SemanticFilter& filter,
                                                                      std::optional<std::int64_t> workspace_id) {
  // Whether the workspace condition is written depends on the same optional that bind_search
  // tests, so text and values stay in step.
  auto statement = TRY(connection.prepare(search_sql(filter, workspace_id.has_value())));
  TRY(bind_search(statement, model, dim, filter, workspace_id));

  const float query_norm = std::sqrt(detail::sum_of_squares(query));
  const detail::DotKernel kernel = detail::best_dot_kernel();
  detail::BestHits best(k);
  std::vector<float> vector;
  std::size_t row = 0;
  while (TRY(statement.step())) {
    if (!row_is_current(statement, 3, 4)) continue;
    const std::span<const std::uint8_t> bytes = column_bytes(statement, 2);
    // With 512 dimensions the blob must hold 2048 bytes. A shorter one would let row_dot read past
    // the end of `vector`.
    if (bytes.size() / 4 != query.size()) continue;
    common::decode_f32_le(bytes, vector);
    const float score = cosine(kernel, query, query_norm, vector);
    // Asked before the hit is built, so the path is copied only for a row that `best` wants.
    if (best.wants(score, row)) {
      best.offer({{sqlite3_column_int64(statement.handle(), 0), std::string(column_view(statement, 1)), score}, row});
    }
    // Counts only rows that were scored. Skipped rows leave no gap, and the number still grows in
    // file_id order.
    ++row;
  }

  return std::move(best).take();
}

}  // namespace

}  // namespace tarvo::search
