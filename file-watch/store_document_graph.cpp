// The scan's document graph over the memory store's graph writers; their
// errors come back as the store errors they carry.

#include "file-watch/store_document_graph.hpp"

#include "common/try.hpp"
#include "memory/clock.hpp"
#include "memory/graph/graph_runs.hpp"
#include "memory/graph/graph_sync.hpp"

#include <filesystem>
#include <string>

namespace tarvo::file_watch {

namespace {

store::StoreError store_error(const memory::MemoryError& error) {
  switch (error.kind()) {
    case memory::MemoryError::Kind::Storage:
    case memory::MemoryError::Kind::Policy:
      return error.store_error();
    case memory::MemoryError::Kind::Serialization:
    case memory::MemoryError::Kind::InvalidInput:
      break;
  }
  return store::StoreError::other(error.message());
}

template <class T>
tl::expected<T, store::StoreError> as_store_result(tl::expected<T, memory::MemoryError> result) {
  return std::move(result).map_error(store_error);
}

tl::expected<void, store::StoreError> finish(store::Connection& connection, std::int64_t run_id,
                                             std::uint32_t considered, std::uint32_t indexed, std::uint32_t errors,
                                             bool complete) {
  return as_store_result(memory::finish_document_graph_run(connection, run_id, considered, indexed, errors, complete));
}

}  // namespace

void StoreDocumentGraph::start_batch() { batch_.emplace(); }

void StoreDocumentGraph::end_batch() { batch_.reset(); }

tl::expected<std::int64_t, store::StoreError> StoreDocumentGraph::start_run(store::Store& store,
                                                                           std::int64_t root_id) {
  return as_store_result(memory::start_document_graph_run(store.connection, root_id));
}

tl::expected<void, store::StoreError> StoreDocumentGraph::sync(store::Store& store, std::int64_t file_id,
                                                               std::optional<std::int64_t> run_id) {
  return as_store_result(memory::sync_document_graph(store.connection, file_id, run_id, batch_ ? &*batch_ : nullptr));
}

std::vector<std::pair<std::int64_t, store::StoreError>> StoreDocumentGraph::sync_all(
    store::Store& store, std::span<const std::int64_t> file_ids, std::optional<std::int64_t> run_id) {
  if (memory::sync_document_graphs(store.connection, file_ids, run_id, batch_ ? &*batch_ : nullptr)) return {};
  return DocumentGraph::sync_all(store, file_ids, run_id);
}

tl::expected<bool, store::StoreError> StoreDocumentGraph::mark_if_current(store::Store& store, std::int64_t file_id,
                                                                         std::optional<std::int64_t> run_id) {
  return as_store_result(
      memory::mark_current_document_graph(store.connection, file_id, run_id, batch_ ? &*batch_ : nullptr));
}

tl::expected<void, store::StoreError> StoreDocumentGraph::read_checks(store::Store& store,
                                                                      std::span<const std::int64_t> file_ids) {
  if (!batch_) return {};
  return as_store_result(memory::read_document_graph_checks(store.connection, file_ids, *batch_));
}

tl::expected<void, store::StoreError> StoreDocumentGraph::write_marks(store::Store& store) {
  if (!batch_) return {};
  return as_store_result(memory::write_document_graph_marks(store.connection, *batch_));
}

tl::expected<memory::DocumentGraphMarks, store::StoreError> StoreDocumentGraph::check_ahead(
    store::Store& reader, std::span<const std::int64_t> file_ids, std::optional<std::int64_t> run_id) const {
  return as_store_result(memory::check_document_graphs(reader.connection, file_ids, run_id));
}

tl::expected<void, store::StoreError> StoreDocumentGraph::write_marks_ahead(store::Store& store,
                                                                            const memory::DocumentGraphMarks& marks,
                                                                            std::int64_t run_id) {
  return as_store_result(memory::write_document_graph_marks(store.connection, marks, run_id, memory::now_seconds()));
}

tl::expected<std::vector<std::int64_t>, store::StoreError> StoreDocumentGraph::files_without_graph(
    store::Store& store, std::int64_t root_id) {
  return as_store_result(memory::files_without_document_graph(store.connection, root_id));
}

tl::expected<void, store::StoreError> StoreDocumentGraph::record_coverage(store::Store& store, std::int64_t run_id,
                                                                          std::string_view path,
                                                                          std::string_view status,
                                                                          std::string_view detail) {
  return as_store_result(memory::record_document_graph_coverage(store.connection, run_id,
                                                                std::filesystem::path(std::string(path)), status,
                                                                detail));
}

tl::expected<void, store::StoreError> StoreDocumentGraph::finish_run(store::Store& store, std::int64_t run_id,
                                                                     std::uint32_t considered, std::uint32_t indexed,
                                                                     std::uint32_t errors, bool complete) {
  // Inside a caller's transaction the caller's commit decides.
  if (store.connection.in_transaction()) return finish(store.connection, run_id, considered, indexed, errors, complete);
  auto transaction = TRY(store::ImmediateTransaction::begin(store.connection));
  TRY(finish(store.connection, run_id, considered, indexed, errors, complete));
  return transaction.commit();
}

}  // namespace tarvo::file_watch
