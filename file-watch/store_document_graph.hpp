#pragma once

// The document graph that the root scan keeps in the store: its runs,
// coverage rows and file syncs written to the graph tables through the
// scan's own connection.

#include "file-watch/root_scan.hpp"
#include "memory/graph/graph_sync.hpp"

#include <optional>

namespace tarvo::file_watch {

// Keeps no state but the shared entries of the write batch in progress, so
// one instance serves one scan at a time, any number of them in turn.
class StoreDocumentGraph final : public DocumentGraph {
 public:
  void start_batch() override;
  void end_batch() override;
  tl::expected<std::int64_t, store::StoreError> start_run(store::Store& store, std::int64_t root_id) override;
  // Runs inside the scan's write batch.
  tl::expected<void, store::StoreError> sync(store::Store& store, std::int64_t file_id,
                                             std::optional<std::int64_t> run_id) override;
  // All in a few statements; when that fails, nothing of it stays and each
  // file is synced on its own, so each failure is the file's own.
  std::vector<std::pair<std::int64_t, store::StoreError>> sync_all(store::Store& store,
                                                                   std::span<const std::int64_t> file_ids,
                                                                   std::optional<std::int64_t> run_id) override;
  tl::expected<bool, store::StoreError> mark_if_current(store::Store& store, std::int64_t file_id,
                                                        std::optional<std::int64_t> run_id) override;
  // Inside a batch only.
  tl::expected<void, store::StoreError> read_checks(store::Store& store,
                                                    std::span<const std::int64_t> file_ids) override;
  tl::expected<void, store::StoreError> write_marks(store::Store& store) override;
  bool checks_ahead() const override { return true; }
  // Touches no state of the instance, so readers may call it while the
  // writer goes on with its batches.
  tl::expected<memory::DocumentGraphMarks, store::StoreError> check_ahead(
      store::Store& reader, std::span<const std::int64_t> file_ids, std::optional<std::int64_t> run_id) const override;
  tl::expected<void, store::StoreError> write_marks_ahead(store::Store& store, const memory::DocumentGraphMarks& marks,
                                                          std::int64_t run_id) override;
  tl::expected<std::vector<std::int64_t>, store::StoreError> files_without_graph(store::Store& store,
                                                                                 std::int64_t root_id) override;
  tl::expected<void, store::StoreError> record_coverage(store::Store& store, std::int64_t run_id,
                                                        std::string_view path, std::string_view status,
                                                        std::string_view detail) override;
  // The clean-up of a complete run and the run's own row commit together.
  tl::expected<void, store::StoreError> finish_run(store::Store& store, std::int64_t run_id,
                                                   std::uint32_t considered, std::uint32_t indexed,
                                                   std::uint32_t errors, bool complete) override;

 private:
  std::optional<memory::DocumentGraphBatch> batch_;
};

}  // namespace tarvo::file_watch
