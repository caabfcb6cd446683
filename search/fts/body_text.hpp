#pragma once

// The search bodies of indexed files (`files_ext`) and the full-text index
// over them (`files_fts`), kept equal by the store's triggers. Every operation
// runs on the caller's connection inside whatever transaction the caller has
// open; none opens a write transaction of its own (a search outside any
// transaction reads in one of its own).

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

// One file's body for the batch write.
struct FileBody {
  std::int64_t file_id = 0;
  std::string body;
  std::filesystem::path path;
};

// A file of a batch whose body was not written.
struct RefusedBody {
  std::int64_t file_id = 0;
  store::StoreError error;
};

// Stores the body of each entry's file, replacing an earlier body and path of
// the same file id, in their order (a later entry for the same file id wins),
// as one statement: the full-text index takes the whole batch at once instead
// of one flush per file. An entry whose path is not valid UTF-8 is refused
// (Domain, NonUtf8Path): it is left out and listed in the result; the others
// are written. A failing statement writes none of them and is the error. Every
// row's values are bound, so the caller keeps batches short.
tl::expected<std::vector<RefusedBody>, store::StoreError> upsert_file_bodies(store::Connection& connection,
                                                                             std::span<const FileBody> bodies);

// The number of stored bodies, whatever their text.
tl::expected<std::int64_t, store::StoreError> count_indexed_bodies(store::Connection& connection);

// One keyword hit over the bodies.
struct SearchHit {
  std::int64_t file_id = 0;
  std::string path;
  std::string snippet;
  // bm25 rank: lower is better, matches are negative.
  double score = 0;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// Keyword search over all bodies, or over the files of one workspace, best
// first, at most `limit` hits. A query without any term returns no hits and
// does not touch the store. The hits are ranked and cut first and only then
// given their paths and snippets, both on one snapshot of the store.
// The ranked statement of a search, before any snippet: ?1 the match
// expression, ?2 the limit, ?3 the workspace or NULL for all. The search
// runs it with one more column, what each kept row's snippet needs of the
// match (search/fts/body_snippet.hpp).
inline constexpr std::string_view kRankedSearchStatement =
    "SELECT rowid, bm25(files_fts) AS score FROM files_fts WHERE files_fts MATCH ?1 "
    "AND (?3 IS NULL OR rowid IN (SELECT f.id FROM files f JOIN roots r ON r.id = f.root_id "
    "WHERE r.workspace_id = ?3)) "
    "ORDER BY score ASC LIMIT ?2";

tl::expected<std::vector<SearchHit>, store::StoreError> search_files_fts(store::Connection& connection,
                                                                         std::string_view query, std::int64_t limit,
                                                                         std::optional<std::int64_t> workspace_id);

// The same search for the files that hold any one of the query's terms: the
// terms of fts_match_expression joined by " OR " (fts_any_term_expression),
// the last one still a prefix. Meant as the second try of a search that
// found nothing with every term.
tl::expected<std::vector<SearchHit>, store::StoreError> search_files_fts_any_term(
    store::Connection& connection, std::string_view query, std::int64_t limit,
    std::optional<std::int64_t> workspace_id);

// Free text as a full-text match expression: each term quoted, the last one a
// prefix phrase ("what's new?" -> "what" "s" "new"*). Terms are runs of
// letters, digits, '_' and '-' holding at least one letter or digit; the
// empty text when there is none. Every full-text query of the program is
// built with it, so no user text can be read as query syntax.
std::string fts_match_expression(std::string_view query);

// The same terms joined by the full-text OR operator:
// "budget plan" -> "budget" OR "plan"*.
std::string fts_any_term_expression(std::string_view query);

}  // namespace tarvo::search
