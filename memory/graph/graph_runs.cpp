// Graph runs and their coverage rows, and the clean-up that a complete run
// allows: only a walk that saw the whole root may say what is gone.

#include "memory/graph/graph_runs.hpp"

#include "common/try.hpp"
#include "memory/clock.hpp"
#include "memory/row_columns.hpp"
#include "store/path_text.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::memory {

namespace {

constexpr std::string_view kStartRun =
    "INSERT INTO document_graph_runs(root_id, started_at, status) VALUES (?1, ?2, 'running')";

constexpr std::string_view kRecordCoverage =
    "INSERT OR REPLACE INTO document_graph_coverage(run_id, path, status, detail) VALUES (?1, ?2, ?3, ?4)";

constexpr std::string_view kRunRoot = "SELECT root_id FROM document_graph_runs WHERE id=?1";

// Through the files' (root, path) index and the nodes' unique file ids.
constexpr std::string_view kFilesWithoutNode =
    "SELECT f.id FROM files f WHERE f.root_id=?1 "
    "AND NOT EXISTS (SELECT 1 FROM document_nodes n WHERE n.file_id = f.id)";

// A folder node that never carried a run is stale too. The root's folder
// keys are the range from "folder:<root>:" up to "folder:<root>;" (';'
// follows ':'), which the key's index finds without reading every node.
constexpr std::string_view kDeleteUnwrittenFolders =
    "DELETE FROM document_nodes WHERE kind='folder' AND entity_key >= ?1 AND entity_key < ?2 "
    "AND coalesce(generation, -1) <> ?3";

// The facet nodes are found through the workspace and kind index, whose
// entries are a small part of the nodes' pages.
constexpr std::string_view kDeleteOrphanFacets =
    "DELETE FROM document_nodes WHERE id IN (SELECT id FROM document_nodes INDEXED BY idx_document_nodes_ws_kind "
    "WHERE kind IN ('doc_type','topic','keyword')) "
    "AND NOT EXISTS (SELECT 1 FROM document_edges e WHERE e.target_id = document_nodes.id)";

// The run id is bound first although it stands last in the text. An id that matches no row is not
// an error: the update simply touches nothing.
constexpr std::string_view kFinishRun =
    "UPDATE document_graph_runs SET finished_at=?2, status=?3, considered=?4, indexed=?5, errors=?6 WHERE id=?1";

// Empty both when the run has no row and when its root is NULL; either way the caller skips the
// clean-up.
tl::expected<std::optional<std::int64_t>, store::StoreError> run_root(store::Connection& connection,
                                                                      std::int64_t run_id) {
  auto statement = TRY(connection.prepare(kRunRoot));
  TRY(statement.bind_all(run_id));
  if (!TRY(statement.step())) return std::nullopt;
  return column_optional_int64(statement, 0);
}

// Staleness is judged by generation alone, so all writes and marks of the scan must be in the
// store before this runs. A folder whose new generation still waits in a batch's checks carries an
// older run and would be deleted although the scan found it.
tl::expected<void, store::StoreError> remove_unseen(store::Connection& connection, std::int64_t run_id) {
  if (const std::optional<std::int64_t> root = TRY(run_root(connection, run_id))) {
    // For root 3 the range runs from "folder:3:" up to "folder:3;". It holds "folder:3:docs/a" but
    // not "folder:31:docs", which sorts below the range because '1' comes before ':'.
    TRY(connection.execute(kDeleteUnwrittenFolders, fmt::format("folder:{}:", *root), fmt::format("folder:{};", *root),
                           run_id));
    // Not limited to this root: an edgeless facet left by another root or workspace goes too.
    TRY(connection.execute(kDeleteOrphanFacets));
  }
  return {};
}

tl::expected<void, store::StoreError> finish(store::Connection& connection, std::int64_t run_id,
                                             std::uint32_t considered, std::uint32_t indexed, std::uint32_t errors,
                                             bool complete) {
  // Runs before the status is written, so a clean-up that fails returns its error and the run is
  // not recorded as complete.
  if (complete) TRY(remove_unseen(connection, run_id));
  const std::string_view status = complete ? kGraphRunComplete : kGraphRunPartial;
  // The counts are widened, not reinterpreted, so even 4294967295 is stored as a positive number.
  return connection.execute(kFinishRun, run_id, now_seconds(), status, static_cast<std::int64_t>(considered),
                            static_cast<std::int64_t>(indexed), static_cast<std::int64_t>(errors));
}

// Tests only whether a node exists, so a file whose node is out of date is not listed. The ids are
// gathered before returning, which leaves no read open while the caller writes the missing graphs;
// their order is not specified.
tl::expected<std::vector<std::int64_t>, store::StoreError> files_without_node(store::Connection& connection,
                                                                             std::int64_t root_id) {
  auto statement = TRY(connection.prepare(kFilesWithoutNode));
  TRY(statement.bind_all(root_id));
  std::vector<std::int64_t> ids;
  while (TRY(statement.step())) ids.push_back(TRY(column_int64(statement, 0)));
  return ids;
}

}  // namespace

tl::expected<std::int64_t, MemoryError> start_document_graph_run(store::Connection& connection,
                                                                 std::int64_t root_id) {
  // A failed insert must return here, since the row id read below would then belong to some
  // earlier insert.
  if (auto inserted = connection.execute(kStartRun, root_id, now_seconds()); !inserted) {
    return tl::unexpected(MemoryError::storage(std::move(inserted).error()));
  }
  // Holds the id of the connection's latest insert, so no other insert on this connection may come
  // between the two steps.
  return connection.last_insert_rowid();
}

tl::expected<void, MemoryError> record_document_graph_coverage(store::Connection& connection, std::int64_t run_id,
                                                               const std::filesystem::path& path,
                                                               std::string_view status, std::string_view detail) {
  // The displayed path is part of what identifies the row, so two paths that differ only in
  // unreadable bytes read the same here, and with equal run and status the later detail replaces
  // the earlier.
  return connection.execute(kRecordCoverage, run_id, store::path_display(path), status, detail)
      .map_error(MemoryError::storage);
}

tl::expected<void, MemoryError> finish_document_graph_run(store::Connection& connection, std::int64_t run_id,
                                                          std::uint32_t considered, std::uint32_t indexed,
                                                          std::uint32_t errors, bool complete) {
  // The deletes and the status update are separate statements. Only the caller's transaction makes
  // them one step; without it, an update that fails would leave the deletes in place.
  return finish(connection, run_id, considered, indexed, errors, complete).map_error(MemoryError::storage);
}

tl::expected<std::vector<std::int64_t>, MemoryError> files_without_document_graph(store::Connection& connection,
                                                                                  std::int64_t root_id) {
  return files_without_node(connection, root_id).map_error(MemoryError::storage);
}

}  // namespace tarvo::memory
