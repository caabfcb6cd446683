#pragma once

// The root scan: brings the `files` rows and search bodies of one root in
// line with the disk. Unchanged files cost one metadata read; the others are
// prepared in parallel and written in short IMMEDIATE transactions; rows of
// vanished files are pruned only after a scan in which nothing went wrong.

#include "file-watch/observed_moves.hpp"
#include "file-watch/scan_file.hpp"
#include "file-watch/scan_preparation.hpp"
#include "memory/graph/graph_sync.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"
#include "store/storage_fault.hpp"
#include "store/workspace_repo.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::file_watch {

inline constexpr std::string_view kIncompleteCoverage =
    "scan: incomplete coverage; orphan prune skipped to preserve prior index";
inline constexpr std::string_view kRootFolderEmpty =
    "scan: root folder is empty and its file system is not the one of the last complete scan; orphan prune "
    "skipped to preserve prior index";
inline constexpr std::string_view kRootMountNotRecorded = "scan: root folder's file system could not be recorded";
inline constexpr std::string_view kQuickCheckSkipped = "scan: quick-check skipped unchanged files";
inline constexpr std::string_view kFilesPruned = "scan: removed files no longer reachable under this root";
inline constexpr std::string_view kPruneFailed = "scan: orphan prune failed — stale rows may remain";
inline constexpr std::string_view kWalkError = "scan: walk error";
inline constexpr std::string_view kExtractFailed = "extract failed";
inline constexpr std::string_view kFileUpsertFailed = "file upsert failed";
inline constexpr std::string_view kFtsUpsertFailed = "fts upsert failed";
inline constexpr std::string_view kGraphSyncFailed = "document graph sync failed";
inline constexpr std::string_view kBatchStartFailed = "scan write batch could not start";
inline constexpr std::string_view kBatchCommitFailed = "scan write batch commit failed";
inline constexpr std::string_view kUnchangedGraphBatchFailed = "unchanged document graph batch rolled back";
inline constexpr std::string_view kGraphFinishFailed = "document graph run finalization failed";

// The size, in pages, under which a scan holds the write-ahead log
// (`ScanCheckpoints`): a scan commits hundreds of short transactions, and at
// SQLite's default threshold of 1,000 pages every few of them would end in a
// checkpoint and its fsyncs. The log stays bounded, at 128 MiB of 4 KiB pages
// beyond what readers of older snapshots keep. A commit that fills it waits
// for the checkpoint beside the writer to copy and sync what the log holds;
// at 64 MiB a first index of 100,000 small files waited so five times, 6 % of
// its time. The connection has its own threshold back after the scan.
inline constexpr std::int64_t kScanCheckpointPages = 32768;

// The document graph as the scan sees it. A scan without one behaves as if
// the graph run could not be started: no coverage, no syncs, no finish.
class DocumentGraph {
 public:
  virtual ~DocumentGraph() = default;
  virtual tl::expected<std::int64_t, store::StoreError> start_run(store::Store& store, std::int64_t root_id) = 0;
  virtual tl::expected<void, store::StoreError> sync(store::Store& store, std::int64_t file_id,
                                                     std::optional<std::int64_t> run_id) = 0;
  // The syncs of a write batch's files, in their order: the ids whose sync
  // failed, each with its error.
  virtual std::vector<std::pair<std::int64_t, store::StoreError>> sync_all(store::Store& store,
                                                                           std::span<const std::int64_t> file_ids,
                                                                           std::optional<std::int64_t> run_id) {
    std::vector<std::pair<std::int64_t, store::StoreError>> failed;
    for (const std::int64_t id : file_ids) {
      if (auto synced = sync(store, id, run_id); !synced) failed.emplace_back(id, std::move(synced).error());
    }
    return failed;
  }
  // Around the syncs of one write transaction: entries that its files share
  // may be written or checked once for the whole batch.
  virtual void start_batch() {}
  virtual void end_batch() {}
  // For an unchanged file: true when its graph entries were already what a
  // sync would write and now carry the run; false when it needs the sync.
  // A graph that cannot tell says false.
  virtual tl::expected<bool, store::StoreError> mark_if_current(store::Store&, std::int64_t,
                                                                std::optional<std::int64_t>) {
    return false;
  }
  // Before the checks of a batch's unchanged files: may read in one go what
  // they compare with. After them, before the commit: writes what they left
  // to write together.
  virtual tl::expected<void, store::StoreError> read_checks(store::Store&, std::span<const std::int64_t>) {
    return {};
  }
  virtual tl::expected<void, store::StoreError> write_marks(store::Store&) { return {}; }
  // Whether `check_ahead` can tell; a graph that cannot has every check
  // made on the writer inside its batch.
  virtual bool checks_ahead() const { return false; }
  // For unchanged files in their order, on a reader connection of the
  // caller's and on any thread, writing nothing: how many from the first on
  // are current and the rows their run marks would write.
  virtual tl::expected<memory::DocumentGraphMarks, store::StoreError> check_ahead(store::Store&,
                                                                                 std::span<const std::int64_t>,
                                                                                 std::optional<std::int64_t>) const {
    return memory::DocumentGraphMarks{};
  }
  // Inside the writer's batch: the marks that a check ahead found.
  virtual tl::expected<void, store::StoreError> write_marks_ahead(store::Store&, const memory::DocumentGraphMarks&,
                                                                  std::int64_t) {
    return {};
  }
  // The root's files without any entry in the graph, left so by a scan
  // stopped or killed between writing their bodies and their graph: the
  // scan writes them with the files it indexes. A graph that cannot tell
  // says none.
  virtual tl::expected<std::vector<std::int64_t>, store::StoreError> files_without_graph(store::Store&,
                                                                                         std::int64_t) {
    return std::vector<std::int64_t>{};
  }
  virtual tl::expected<void, store::StoreError> record_coverage(store::Store& store, std::int64_t run_id,
                                                                std::string_view path, std::string_view status,
                                                                std::string_view detail) = 0;
  virtual tl::expected<void, store::StoreError> finish_run(store::Store& store, std::int64_t run_id,
                                                           std::uint32_t considered, std::uint32_t indexed,
                                                           std::uint32_t errors, bool complete) = 0;
};

struct ScanStats {
  std::uint32_t considered = 0;
  std::uint32_t indexed = 0;
  std::uint32_t unchanged = 0;
  std::uint32_t skipped = 0;
  std::uint32_t errors = 0;
  std::uint32_t pruned = 0;
  bool cancelled = false;
  // The fault of the disk that kept the first failed write out of the
  // store (a full or read-only disk), when that was the cause.
  std::optional<store::StorageFault> storage_fault;

  friend bool operator==(const ScanStats&, const ScanStats&) = default;
};

struct ScanProgress {
  std::string workspace;
  std::uint32_t considered = 0;
  std::uint32_t indexed = 0;
  std::uint32_t unchanged = 0;
  std::uint32_t skipped = 0;
  std::uint32_t errors = 0;
  bool done = false;
};
void to_json(nlohmann::ordered_json& out, const ScanProgress& progress);

// Where the workspace command's scan reports to: `update` records the
// considered total in the shared progress map, `emit` sends the report to the
// windows. `base` holds the sums over roots the command scanned before.
struct ScanProgressSink {
  std::string workspace;
  ScanStats base;
  std::function<void(std::string_view workspace, std::uint32_t considered_total)> update;
  std::function<void(const ScanProgress&)> emit;
};

struct ScanRoot {
  std::int64_t id = 0;
  std::filesystem::path path;
};

struct ScanOptions {
  // Depth 0 is the root folder, 1 its entries; none: unlimited.
  std::optional<std::uint32_t> max_depth;
  KeepGoing keep_going = [] { return true; };
  DocumentGraph* graph = nullptr;
  // A file still being prepared after this long is indexed by name.
  std::chrono::milliseconds preparation_deadline = kPreparationDeadline;
};

ScanStats scan_root(store::Store& store, const ScanRoot& root, const ScanOptions& options);
ScanStats scan_root_with_progress(store::Store& store, const ScanRoot& root, const ScanOptions& options,
                                  const ScanProgressSink& sink);

// One lock per (database file, root); none for a store without a file.
struct RootScanLock {
  std::mutex mutex;
};
std::shared_ptr<RootScanLock> root_scan_lock(const store::Store& store, std::int64_t root_id);

// Deletes the root's rows whose ids are not in `seen_ids`, 32 per transaction.
tl::expected<std::uint32_t, store::StoreError> prune_orphan_files(store::Store& store, std::int64_t root_id,
                                                                  const SeenIds& seen_ids);

void report_scan_progress(const ScanProgressSink& sink, const ScanStats& stats);

// Lets other writers of the store that wait to begin go first, waiting for
// them for at most 250 ms; returns at once while none waits.
void yield_to_waiting_writers();

// The write of prepared records inside the caller's open transaction: their
// file rows, then all their search bodies in one statement. Their graph
// entries are the caller's to write (the scan writes them once every batch
// is in). Shared by the scan and by writers of single documents.
struct RecordWriteOutcome {
  // Ids of the rows written, in record order.
  std::vector<std::int64_t> file_ids;
  // Records whose row could not be written.
  std::vector<std::size_t> failed_rows;
  // Records refused for a name the store cannot hold; the others were written.
  std::vector<std::size_t> refused_rows;
  std::uint32_t indexed = 0;
  std::uint32_t errors = 0;
  // Something failed: the caller must roll the transaction back.
  bool failed = false;
  // The disk's fault behind the first failed write, when it was one.
  std::optional<store::StorageFault> storage_fault;
};
RecordWriteOutcome write_scan_records(store::Store& store, std::span<const ScanFileRecord> records);

}  // namespace tarvo::file_watch
