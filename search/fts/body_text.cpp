#include "search/fts/body_text.hpp"

#include "common/text/unicode.hpp"
#include "search/fts/body_snippet.hpp"
#include "store/path_text.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tarvo::search {

namespace {

// The batch's rows are bound directly into one multi-row statement: the
// full-text index flushes its pending terms at every statement of a
// transaction, so one statement per row would write one index segment per
// file. Rows are upserted in their order, so a later entry wins. A row that
// already holds the same body and path is left as it is: updating it would
// have the full-text index take out and put back every term of a text that
// did not change (a file touched, or saved without an edit).
constexpr std::string_view kUpsertBodiesHead = "INSERT INTO files_ext(file_id, body, path) VALUES ";
constexpr std::string_view kUpsertBodiesTail =
    " ON CONFLICT(file_id) DO UPDATE SET body = excluded.body, path = excluded.path "
    "WHERE files_ext.body IS NOT excluded.body OR files_ext.path IS NOT excluded.path";
constexpr int kColumnsPerBody = 3;
constexpr std::string_view kOpenBatch = "SAVEPOINT file_bodies";
constexpr std::string_view kReleaseBatch = "RELEASE SAVEPOINT file_bodies";
constexpr std::string_view kUndoBatch = "ROLLBACK TO SAVEPOINT file_bodies; RELEASE SAVEPOINT file_bodies";

constexpr std::string_view kCountBodies = "SELECT count(*) FROM files_ext";

// Ranked and limited on the index alone: a snippet costs many times the
// rank, and a statement that made one for every match before the limit would
// spend most of its time on rows it then drops. The path is left out too:
// any stored column loads the whole row of files_ext, its body included, for
// every match. Each row also carries what its snippet needs of the match
// (search/fts/body_snippet.hpp), so the kept rows get their snippets without the
// match being run again; bm25 has already read the row's hits and sizes, so
// that costs little more than copying them.
const std::string& search_statement() {
  static const std::string statement = [] {
    std::string sql(kRankedSearchStatement);
    sql.insert(sql.find(" FROM files_fts"), fmt::format(", {}(files_fts)", kWindowHitsFunction));
    return sql;
  }();
  return statement;
}

// The snippet is FTS5's snippet(files_fts, 0, '[', ']', '…', 12), its body
// read from files_ext.body only as far as its window, cut by the tokenizer
// files_fts declares (store/schema_sql.cpp).
constexpr std::string_view kSnippetTable = "files_ext";
constexpr std::string_view kSnippetColumn = "body";
constexpr const char* kIndexTokenizer[] = {"porter", "unicode61"};
const SnippetMarks& snippet_marks() {
  static const SnippetMarks marks{"[", "]", "\xE2\x80\xA6", 12};
  return marks;
}

// The paths of the kept rows.
constexpr std::string_view kPaths =
    "SELECT file_id, path FROM files_ext WHERE file_id IN (SELECT value FROM json_each(?1))";

// Bodies are text; bytes that are not UTF-8 are stored as U+FFFD. None when
// the body is stored as it is.
std::optional<std::string> replaced_body(std::string_view body) {
  if (common::is_valid_utf8(body)) return std::nullopt;
  return common::lossy_utf8(body);
}

tl::expected<std::string, store::StoreError> path_text(const std::filesystem::path& path) {
  auto text = store::path_to_utf8(path);
  if (!text) return tl::unexpected(store::StoreError::domain(store::WorkspaceError::non_utf8_path(path)));
  return std::move(*text);
}

std::string upsert_bodies_sql(std::size_t rows) {
  std::string sql(kUpsertBodiesHead);
  for (std::size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?,?,?)" : ",(?,?,?)";
  sql += kUpsertBodiesTail;
  return sql;
}

bool is_term_character(char32_t c) { return c == U'_' || c == U'-' || common::is_alphanumeric(c); }

// A body that is already UTF-8 is bound where it lies; only one that needs
// its bytes replaced gets a copy of its own.
struct BodyRow {
  std::int64_t file_id = 0;
  const std::string* given = nullptr;
  std::optional<std::string> replaced;
  std::string path;

  std::string_view body() const { return replaced ? std::string_view(*replaced) : std::string_view(*given); }
};

tl::expected<void, store::StoreError> upsert_rows(store::Connection& connection, std::span<const BodyRow> rows) {
  auto statement = connection.prepare(upsert_bodies_sql(rows.size()));
  if (!statement) return tl::unexpected(std::move(statement).error());
  int parameter = 0;
  for (const BodyRow& row : rows) {
    for (auto bound : {statement->bind(++parameter, row.file_id), statement->bind(++parameter, row.body()),
                       statement->bind(++parameter, row.path)}) {
      if (!bound) return tl::unexpected(std::move(bound).error());
    }
  }
  return statement->run();
}

// All rows, in statements as long as the connection's parameter limit
// allows; more than one statement is undone as a whole when one fails.
tl::expected<void, store::StoreError> upsert_all_rows(store::Connection& connection, std::span<const BodyRow> rows) {
  const auto per_statement = static_cast<std::size_t>(
      std::max(1, sqlite3_limit(connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) / kColumnsPerBody));
  if (rows.size() <= per_statement) return upsert_rows(connection, rows);
  if (auto opened = connection.execute(kOpenBatch); !opened) return opened;
  for (std::size_t start = 0; start < rows.size(); start += per_statement) {
    auto written = upsert_rows(connection, rows.subspan(start, std::min(per_statement, rows.size() - start)));
    if (!written) {
      (void)connection.execute_batch(kUndoBatch);
      return written;
    }
  }
  return connection.execute(kReleaseBatch);
}

}  // namespace

tl::expected<std::vector<RefusedBody>, store::StoreError> upsert_file_bodies(store::Connection& connection,
                                                                             std::span<const FileBody> bodies) {
  std::vector<RefusedBody> refused;
  std::vector<BodyRow> rows;
  rows.reserve(bodies.size());
  for (const auto& entry : bodies) {
    auto text = path_text(entry.path);
    if (!text) {
      refused.push_back({entry.file_id, std::move(text).error()});
      continue;
    }
    rows.push_back({entry.file_id, &entry.body, replaced_body(entry.body), std::move(*text)});
  }
  if (rows.empty()) return refused;
  if (auto written = upsert_all_rows(connection, rows); !written) return tl::unexpected(std::move(written).error());
  return refused;
}

tl::expected<std::int64_t, store::StoreError> count_indexed_bodies(store::Connection& connection) {
  auto statement = connection.prepare(kCountBodies);
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (auto row = statement->step_row(); !row) return tl::unexpected(std::move(row).error());
  return statement->column_int64(0);
}

namespace {

// The search statement, the snippet functions registered on the connection
// the first time a search runs on it.
tl::expected<store::Statement, store::StoreError> prepare_search(store::Connection& connection) {
  auto statement = connection.prepare(search_statement());
  if (statement || statement.error().message().find(kWindowHitsFunction) == std::string::npos) return statement;
  if (auto registered = register_snippet_function(connection); !registered) {
    return tl::unexpected(std::move(registered).error());
  }
  return connection.prepare(search_statement());
}

// A kept row and what its snippet needs of the match.
struct RankedHit {
  SearchHit hit;
  std::string window_hits;
};

tl::expected<std::vector<RankedHit>, store::StoreError> ranked_hits(store::Connection& connection,
                                                                    const std::string& expression,
                                                                    std::int64_t limit,
                                                                    std::optional<std::int64_t> workspace_id) {
  auto statement = prepare_search(connection);
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (auto bound = statement->bind_all(expression, limit, workspace_id); !bound) {
    return tl::unexpected(std::move(bound).error());
  }
  std::vector<RankedHit> hits;
  for (;;) {
    auto row = statement->step();
    if (!row) return tl::unexpected(std::move(row).error());
    if (!*row) break;
    const auto* window = static_cast<const char*>(sqlite3_column_blob(statement->handle(), 2));
    const auto window_size = static_cast<std::size_t>(sqlite3_column_bytes(statement->handle(), 2));
    hits.push_back({{statement->column_int64(0), "", "", statement->column_double(1)},
                    window ? std::string(window, window_size) : std::string()});
  }
  return hits;
}

tl::expected<void, store::StoreError> add_snippets(store::Connection& connection, std::vector<RankedHit>& hits) {
  auto snippets = BodySnippets::open(connection, std::string(kSnippetTable), std::string(kSnippetColumn),
                                     kIndexTokenizer);
  if (!snippets) return tl::unexpected(std::move(snippets).error());
  for (RankedHit& ranked : hits) {
    auto snippet = snippets->snippet(ranked.hit.file_id, ranked.window_hits, snippet_marks());
    if (!snippet) return tl::unexpected(std::move(snippet).error());
    ranked.hit.snippet = std::move(*snippet);
  }
  return {};
}

tl::expected<void, store::StoreError> add_paths(store::Connection& connection, std::vector<RankedHit>& hits) {
  std::string ids = "[";
  std::unordered_map<std::int64_t, SearchHit*> by_id;
  for (RankedHit& ranked : hits) {
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(ranked.hit.file_id);
    by_id.emplace(ranked.hit.file_id, &ranked.hit);
  }
  ids += ']';
  auto statement = connection.prepare(kPaths);
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (auto bound = statement->bind_all(ids); !bound) return tl::unexpected(std::move(bound).error());
  for (;;) {
    auto row = statement->step();
    if (!row) return tl::unexpected(std::move(row).error());
    if (!*row) return {};
    if (auto hit = by_id.find(statement->column_int64(0)); hit != by_id.end()) {
      hit->second->path = statement->column_text(1).value_or("");
    }
  }
}

// Runs the search with a ready match expression: the ranked rows, then their
// paths and snippets, both on one snapshot of the store.
tl::expected<std::vector<SearchHit>, store::StoreError> run_body_search(store::Connection& connection,
                                                                        const std::string& expression,
                                                                        std::int64_t limit,
                                                                        std::optional<std::int64_t> workspace_id) {
  std::optional<store::Transaction> snapshot;
  if (!connection.in_transaction()) {
    auto begun = store::Transaction::begin(connection, store::TransactionKind::Deferred);
    if (!begun) return tl::unexpected(std::move(begun).error());
    snapshot.emplace(std::move(*begun));
  }
  auto ranked = ranked_hits(connection, expression, limit, workspace_id);
  if (!ranked) return tl::unexpected(std::move(ranked).error());
  if (!ranked->empty()) {
    if (auto added = add_snippets(connection, *ranked); !added) return tl::unexpected(std::move(added).error());
    if (auto added = add_paths(connection, *ranked); !added) return tl::unexpected(std::move(added).error());
  }
  if (snapshot) {
    if (auto ended = snapshot->commit(); !ended) return tl::unexpected(std::move(ended).error());
  }
  std::vector<SearchHit> hits;
  hits.reserve(ranked->size());
  for (RankedHit& kept : *ranked) hits.push_back(std::move(kept.hit));
  return hits;
}

// The quoted terms of `query`, the last one a prefix, joined by
// `separator`; empty when the query has no term.
std::string quoted_terms(std::string_view query, std::string_view separator) {
  std::string expression;
  std::size_t index = 0;
  while (index < query.size()) {
    // Skip separators, then take one run of term characters.
    std::size_t start = index;
    char32_t c = common::next_scalar(query, index);
    if (!is_term_character(c)) continue;
    std::size_t end = index;
    bool has_alphanumeric = common::is_alphanumeric(c);
    while (index < query.size()) {
      std::size_t next = index;
      c = common::next_scalar(query, next);
      if (!is_term_character(c)) break;
      has_alphanumeric = has_alphanumeric || common::is_alphanumeric(c);
      index = end = next;
    }
    if (!has_alphanumeric) continue;
    if (!expression.empty()) expression += separator;
    expression += '"';
    expression.append(query.substr(start, end - start));
    expression += '"';
  }
  if (!expression.empty()) expression += '*';
  return expression;
}

}  // namespace

tl::expected<std::vector<SearchHit>, store::StoreError> search_files_fts(store::Connection& connection,
                                                                         std::string_view query, std::int64_t limit,
                                                                         std::optional<std::int64_t> workspace_id) {
  const std::string expression = fts_match_expression(query);
  if (expression.empty()) return std::vector<SearchHit>{};
  return run_body_search(connection, expression, limit, workspace_id);
}

tl::expected<std::vector<SearchHit>, store::StoreError> search_files_fts_any_term(
    store::Connection& connection, std::string_view query, std::int64_t limit,
    std::optional<std::int64_t> workspace_id) {
  const std::string expression = fts_any_term_expression(query);
  if (expression.empty()) return std::vector<SearchHit>{};
  return run_body_search(connection, expression, limit, workspace_id);
}

std::string fts_match_expression(std::string_view query) { return quoted_terms(query, " "); }

std::string fts_any_term_expression(std::string_view query) { return quoted_terms(query, " OR "); }

}  // namespace tarvo::search
