#pragma once

// The store side of file embeddings: one vector per file in
// `file_embeddings`, the embedding of the file's classifier description. A
// row counts only while its `body_hash` is the hash of the description the
// file has now, so an edited description retires the old vector until it is
// embedded again. Every operation runs on the caller's connection inside
// whatever transaction the caller holds; none opens one of its own.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

// Optional restrictions of a semantic search.
struct SemanticFilter {
  // Only files whose `mtime` (Unix seconds) is at least this.
  std::optional<std::int64_t> modified_since;
  // When not empty, only files whose `ext` is exactly one of these.
  std::vector<std::string> extensions;
};

// One result of a semantic search.
struct SemanticHit {
  std::int64_t file_id = 0;
  std::string path;
  // Cosine similarity to the query.
  float score = 0;

  friend bool operator==(const SemanticHit&, const SemanticHit&) = default;
};

// Writes the file's row, replacing an earlier one whatever its model. A
// vector whose length is not `dim` is refused with
// Other("vector length {len} != dim {dim}") and nothing is written.
tl::expected<void, store::StoreError> insert_file_embedding(store::Connection& connection, std::int64_t file_id,
                                                            std::string_view model, std::uint32_t dim,
                                                            std::string_view body_hash, std::span<const float> vector);

// The number of rows, over all workspaces, that are current for this model
// and dimension: the file has a non-empty description and the row's hash is
// that description's. Relabels alias rows first (migrate_embedding_model).
tl::expected<std::uint64_t, store::StoreError> load_embedding_hashes(store::Connection& connection,
                                                                     std::string_view model, std::uint32_t dim);

// When `model` is the managed alias of a raw model name that rows are stored
// under, relabels those rows with `model` instead of embedding them again.
// Any other model changes nothing. A failure leaves the rows already
// relabelled as they are.
tl::expected<void, store::StoreError> migrate_embedding_model(store::Connection& connection, std::string_view model);

// The at most `k` files whose current vectors are closest to `query` by
// cosine similarity, best first; equal scores keep the store's row order and
// a score that is not a number comes after every number. A query whose
// length is not `dim` is refused with Other("query dim {len} != stored dim
// {dim}"). Relabels alias rows first (migrate_embedding_model). Scored on
// the in-memory copy of the current vectors (semantic_index) where it can
// serve the connection, else by `scan_semantic_file_search`; both give the
// same hits.
tl::expected<std::vector<SemanticHit>, store::StoreError> semantic_file_search(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::span<const float> query,
    std::size_t k, const SemanticFilter& filter, std::optional<std::int64_t> workspace_id);

// The same search, reading and hashing every row from the store.
tl::expected<std::vector<SemanticHit>, store::StoreError> scan_semantic_file_search(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::span<const float> query,
    std::size_t k, const SemanticFilter& filter, std::optional<std::int64_t> workspace_id);

}  // namespace tarvo::search
