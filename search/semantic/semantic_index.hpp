#pragma once

// The in-memory copy of a store's current file embeddings that semantic
// search scores: the vectors of one model and dimension as contiguous
// float32 blocks, with each row's file, filter fields and sum of squares,
// kept only for rows whose hash is that of the file's present description.
// One copy per database file, shared by every connection of the process; it
// is read again from the store when SQLite's data version says another
// connection has committed since it was read. The program reads it on a
// thread of its own once someone is signed in (`read_semantic_index`), so
// that reading it is not the first search's wait.

#include "search/semantic/embedding_store.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarvo::search {

// The search that `semantic_file_search` makes, on the copy; none when the
// copy cannot serve this connection (a database that is no file, or a
// connection inside a transaction, whose own writes the copy cannot see).
// The query's length is already checked against `dim`.
tl::expected<std::optional<std::vector<SemanticHit>>, store::StoreError> semantic_index_search(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::span<const float> query,
    std::size_t k, const SemanticFilter& filter, std::optional<std::int64_t> workspace_id);

// Reads the copy of `connection`'s database for this model and dimension
// now, as the first search would (or follows the commits since it was
// read), so that the searches after it find it read; nothing for a database
// that is no file. A search that comes meanwhile waits for it and is served
// from what it read, never reading a second copy beside it.
tl::expected<void, store::StoreError> read_semantic_index(store::Connection& connection, std::string_view model,
                                                        std::uint32_t dim);

// How many times this process has read a copy whole, from the store rather
// than following the change journal: what shows a search read none itself.
std::uint64_t semantic_index_whole_reads();

}  // namespace tarvo::search
