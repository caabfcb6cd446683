#pragma once

// One file's part of the document graph: its workspace, root and folder
// chain, its own node and the document type, topic and keywords that the
// classifier gave it. The root scan and the metadata writers call it for a
// file whenever that file's row or metadata changes.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::memory {

// A body excerpt used as a file's summary is cut to this many characters.
inline constexpr std::size_t kFileSummaryCharacters = 420;
// Keywords of a file beyond this many are not written.
inline constexpr std::size_t kMaxFileKeywords = 12;

// The description as given; otherwise the trimmed body cut to 420
// characters and "…"; none when neither leaves any text.
std::optional<std::string> file_node_summary(const std::optional<std::string>& description,
                                             const std::optional<std::string>& body);

// The entries that the files of one transaction share (workspace, root and
// folder nodes and the containment edges between them) once a sync of that
// transaction has written them or found them current with its run, so the
// next files of the batch skip them. Valid only inside that transaction.
// Once `read_document_graph_checks` has run for some files, their own rows
// (file row, file node, the edge into it and its facet edges) come from what
// it read, and the checks of those files leave their run marks pending until
// `write_document_graph_marks`.
struct DocumentGraphChecks;
struct DocumentGraphBatch {
  std::unordered_map<std::string, std::int64_t> shared_nodes;
  std::set<std::pair<std::int64_t, std::int64_t>> shared_edges;
  std::shared_ptr<DocumentGraphChecks> checks;
};

// Writes the nodes and edges that describe the file, inside the caller's
// transaction (it opens none), with `generation` as the run that wrote them
// (none keeps the stored runs). The file's facet edges are rebuilt from its
// present metadata. A file id without a row writes nothing.
tl::expected<void, MemoryError> sync_document_graph(store::Connection& connection, std::int64_t file_id,
                                                    std::optional<std::int64_t> generation,
                                                    DocumentGraphBatch* batch = nullptr);

// The syncs of many files, in their order, as one: each file's own node and
// edges are written together with the other files' in a few statements. On
// failure nothing of it is left and the batch forgets its shared entries.
tl::expected<void, MemoryError> sync_document_graphs(store::Connection& connection,
                                                     std::span<const std::int64_t> file_ids,
                                                     std::optional<std::int64_t> generation,
                                                     DocumentGraphBatch* batch = nullptr);

// For a file whose stored nodes and edges already hold what
// `sync_document_graph` would write, the run that wrote them aside: gives
// them `generation` as that sync would (the run, and `updated_at` of a node
// that carried another run) and returns true. Returns false, writing
// nothing, when any row is missing or differs; the file then needs the sync.
// A file id without a row is current. Inside the caller's transaction.
tl::expected<bool, MemoryError> mark_current_document_graph(store::Connection& connection, std::int64_t file_id,
                                                            std::optional<std::int64_t> generation,
                                                            DocumentGraphBatch* batch = nullptr);

// Reads, in one statement per kind of row, what the checks of these files
// compare with, for `mark_current_document_graph` calls of this batch. A
// sync of one of them must not come before its own check.
tl::expected<void, MemoryError> read_document_graph_checks(store::Connection& connection,
                                                           std::span<const std::int64_t> file_ids,
                                                           DocumentGraphBatch& batch);

// The run marks that the batch's checks left pending, in one statement for
// the nodes and one for the edges. Inside the caller's transaction.
tl::expected<void, MemoryError> write_document_graph_marks(store::Connection& connection, DocumentGraphBatch& batch);

// What checking files in turn found, with nothing written: how many of them,
// from the first on, hold what their sync would write, and the node and edge
// rows whose marks would give them the run.
struct DocumentGraphMarks {
  std::size_t current_files = 0;
  std::vector<std::int64_t> nodes;
  std::vector<std::int64_t> edges;
};

// The checks of `mark_current_document_graph` for the files in their order,
// in a batch of their own, up to the first file that needs its sync (a sync
// may change what the checks after it compare with). It only reads, so it
// may run on another connection than the writer's; what it found holds for
// the writer as long as nothing but run marks was written since it read.
tl::expected<DocumentGraphMarks, MemoryError> check_document_graphs(store::Connection& connection,
                                                                   std::span<const std::int64_t> file_ids,
                                                                   std::optional<std::int64_t> generation);

// The marks as `write_document_graph_marks` writes them, `now` the time of
// the marked nodes. Inside the caller's transaction.
tl::expected<void, MemoryError> write_document_graph_marks(store::Connection& connection,
                                                           const DocumentGraphMarks& marks, std::int64_t generation,
                                                           std::int64_t now);

}  // namespace tarvo::memory
