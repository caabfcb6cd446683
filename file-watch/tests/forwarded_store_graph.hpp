#pragma once

// The store's document graph behind a test's own, for a test to change one
// call of it: SyncEveryFile hands on only what every graph must do (asked
// nothing about which entries are current); ForwardedStoreGraph hands on
// the batches and the checks of unchanged files too, as the program uses
// the store graph, but for the checks ahead and the files without graph.

#include "file-watch/root_scan.hpp"
#include "file-watch/store_document_graph.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::file_watch {

class SyncEveryFile : public DocumentGraph {
 public:
  tl::expected<std::int64_t, store::StoreError> start_run(store::Store& store, std::int64_t root_id) override {
    return graph_.start_run(store, root_id);
  }
  tl::expected<void, store::StoreError> sync(store::Store& store, std::int64_t file_id,
                                             std::optional<std::int64_t> run_id) override {
    return graph_.sync(store, file_id, run_id);
  }
  tl::expected<void, store::StoreError> record_coverage(store::Store& store, std::int64_t run_id,
                                                        std::string_view path, std::string_view status,
                                                        std::string_view detail) override {
    return graph_.record_coverage(store, run_id, path, status, detail);
  }
  tl::expected<void, store::StoreError> finish_run(store::Store& store, std::int64_t run_id,
                                                   std::uint32_t considered, std::uint32_t indexed,
                                                   std::uint32_t errors, bool complete) override {
    return graph_.finish_run(store, run_id, considered, indexed, errors, complete);
  }

 protected:
  StoreDocumentGraph graph_;
};

class ForwardedStoreGraph : public SyncEveryFile {
 public:
  std::vector<std::pair<std::int64_t, store::StoreError>> sync_all(store::Store& store,
                                                                   std::span<const std::int64_t> file_ids,
                                                                   std::optional<std::int64_t> run_id) override {
    return graph_.sync_all(store, file_ids, run_id);
  }
  void start_batch() override { graph_.start_batch(); }
  void end_batch() override { graph_.end_batch(); }
  tl::expected<bool, store::StoreError> mark_if_current(store::Store& store, std::int64_t file_id,
                                                        std::optional<std::int64_t> run_id) override {
    return graph_.mark_if_current(store, file_id, run_id);
  }
  tl::expected<void, store::StoreError> read_checks(store::Store& store,
                                                    std::span<const std::int64_t> file_ids) override {
    return graph_.read_checks(store, file_ids);
  }
  tl::expected<void, store::StoreError> write_marks(store::Store& store) override { return graph_.write_marks(store); }
};

}  // namespace tarvo::file_watch
