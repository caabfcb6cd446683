#pragma once

// Brings any `tarvo.db`, new or written by an older version, to the current
// schema. Runs on the start-up writer before any other use of the store.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <string_view>

namespace tarvo::store {

// Every step is safe to run again on an up-to-date database. The run is one
// write transaction: the first step that fails ends it and nothing of it
// stays, so the next start begins again from the same state.
tl::expected<void, StoreError> migrate_store(Store& store);

// Adds `column` to `table` unless a column of exactly that name exists.
// The three texts are constants of the program and go into the statements
// as they are.
tl::expected<void, StoreError> add_column_if_missing(Store& store, std::string_view table, std::string_view column,
                                                     std::string_view definition);

// Re-indexes every episode from memory_episodes.
tl::expected<void, StoreError> rebuild_episode_fts(Store& store);

}  // namespace tarvo::store
