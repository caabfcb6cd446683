#pragma once

// Puts a file a tool has just written into the index at once, under the
// deepest authorised root that holds it, with its text, media type and
// fingerprint, so that query_files and semantic_search see it before the
// next scan; and takes a file a tool moved or deleted out of it.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvo::documents {

// True when the file is now indexed; a failure is logged, never returned.
bool reindex_written_file(store::Connection& connection, const std::filesystem::path& path);

// The reference a writing tool returns as `answer_reference`:
// {"file_id", "kind": "file", "path"} for an indexed file (an id of 1 or
// more); null when the look-up found none.
nlohmann::json file_source_ref_json(std::string_view path, std::optional<std::int64_t> file_id);

// Takes a moved-away or deleted file's rows out of the index (under every
// root); what hangs off them goes with them. A failure is logged only.
void file_index_remove(store::Connection& connection, const std::filesystem::path& path);

// Runs `body` with the connection lent to a store handle, for the store's
// operations that take one; the connection is back when it returns.
template <class Body>
auto with_store(store::Connection& connection, Body&& body) {
  struct Loan {
    store::Connection& owner;
    store::Store store;
    ~Loan() { owner = std::move(store.connection); }
  } loan{connection, store::Store{{}, std::move(connection)}};
  return body(loan.store);
}

}  // namespace tarvo::documents
