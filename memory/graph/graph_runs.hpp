#pragma once

// The document graph's record of each scan of a root: a run that the scan
// starts, the paths it could not process, and its finish, which for a scan
// that covered the whole root drops the folders it no longer found and the
// facets that no file points at any more.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tarvo::memory {

inline constexpr std::string_view kGraphRunComplete = "complete";
inline constexpr std::string_view kGraphRunPartial = "partial";

// None of these opens a transaction: they write through the caller's.

// A new "running" run of the root; its id is the generation of what the
// scan writes.
tl::expected<std::int64_t, MemoryError> start_document_graph_run(store::Connection& connection,
                                                                 std::int64_t root_id);

// One row per run, path and status; a second record replaces the detail. A
// path that is not UTF-8 is kept with U+FFFD in place of what does not read.
tl::expected<void, MemoryError> record_document_graph_coverage(store::Connection& connection, std::int64_t run_id,
                                                               const std::filesystem::path& path,
                                                               std::string_view status, std::string_view detail);

// Records the counts and "complete" or "partial". A complete run first
// deletes its root's folder nodes that it did not write and every facet node
// without an edge pointing at it; a partial one deletes nothing. A run id
// without a row changes nothing.
tl::expected<void, MemoryError> finish_document_graph_run(store::Connection& connection, std::int64_t run_id,
                                                          std::uint32_t considered, std::uint32_t indexed,
                                                          std::uint32_t errors, bool complete);

// The root's files that have no node in the graph: their scan was stopped
// or killed after it wrote their rows and bodies and before their graph.
tl::expected<std::vector<std::int64_t>, MemoryError> files_without_document_graph(store::Connection& connection,
                                                                                  std::int64_t root_id);

}  // namespace tarvo::memory
