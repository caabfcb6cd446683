// The root scan: walk, quick check, graph refresh of unchanged files,
// parallel preparation, batched writes of rows and bodies, then the graph of
// the files just written, and the orphan prune.

#include "file-watch/root_scan.hpp"

#include "common/concurrency/parallel_map.hpp"
#include "file-watch/graph_check_ahead.hpp"
#include "file-watch/log_target.hpp"
#include "file-watch/overran_notes.hpp"
#include "file-watch/packed_paths.hpp"
#include "file-watch/prior_rows.hpp"
#include "file-watch/root_mount.hpp"
#include "file-watch/root_walk.hpp"
#include "file-watch/scan_checkpoints.hpp"
#include "file-watch/scan_coverage.hpp"
#include "file-watch/skipped_types.hpp"
#include "file-watch/walk_filter.hpp"
#include "memory/app_settings.hpp"
#include "platform/process/free_heap.hpp"
#include "store/error_debug.hpp"
#include "store/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace tarvo::file_watch {
namespace {

// A write batch is one statement of bodies and one of file nodes: the
// full-text indexes write a segment at the end of every statement that
// changes them, and each segment costs its terms' entries and a share of the
// merges that follow, so fewer, larger batches leave them less to write and
// merge: a first index of small files cost the writer about 6 % more of its
// time in batches of 512. A chunk is prepared while the one before it is
// written, so two chunks' prepared files are held at once, each chunk's
// bounded in bytes as well (kPreparedBytesPerChunk).
constexpr std::size_t kFilesPerChunk = 2048;
constexpr std::size_t kFilesPerWriteBatch = kFilesPerChunk;
// A batch also ends once its bodies hold this much: while it is written
// they are there three times over (the records, the rows' copies and
// SQLite's), beside the terms the full-text indexes gather from them.
constexpr std::size_t kBodyBytesPerWriteBatch = std::size_t{16} << 20;
// Write batches share one transaction (each in a savepoint of its own, so a
// failing batch is undone alone) until it holds this many files, has been
// open this long, or another writer waits: every commit writes the pages
// the batches share (the tables' and indexes' upper levels, the full-text
// index's structure) to the log once more. A kill loses at most what the
// open transaction holds, and the next scan writes those files again.
constexpr std::size_t kFilesPerTransaction = 4 * kFilesPerWriteBatch;
constexpr std::chrono::milliseconds kLongestTransaction{1000};
constexpr std::string_view kOpenWriteBatch = "SAVEPOINT scan_batch";
constexpr std::string_view kReleaseWriteBatch = "RELEASE SAVEPOINT scan_batch";
constexpr std::string_view kUndoWriteBatch = "ROLLBACK TO SAVEPOINT scan_batch; RELEASE SAVEPOINT scan_batch";
// A graph batch of unchanged files ends after this many syncs, or after this
// many files in all: files whose entries are current only take the run, so
// most batches write little.
constexpr std::size_t kSyncedPerGraphBatch = 128;
constexpr std::size_t kUnchangedPerGraphBatch = 256;
// The graph of the files a scan wrote follows their rows and bodies, in
// batches of this many files: each one statement of file nodes, as the
// writes before it were one of bodies.
constexpr std::size_t kWrittenPerGraphBatch = kFilesPerWriteBatch;
// Readers that check unchanged files ahead of the writer: a batch's check
// takes about twice as long as writing its marks.
constexpr std::size_t kCheckAheadReaders = 4;
// How many times one refresh starts readers.
constexpr int kCheckAheadStarts = 8;

constexpr std::string_view kStatWalkError = "walk_error";
constexpr std::string_view kStatStatError = "stat_error";
constexpr std::string_view kStatExtractError = "extract_error";
constexpr std::string_view kStatErrorDetail = "metadata unavailable; prior node preserved";
constexpr std::string_view kExtractErrorDetail = "file could not be read; prior node preserved";

// The yield after a batch comes just before the scan's next write
// transaction, so the work that needs no transaction (taking the next
// prepared files, looking for moves) goes on in between instead of after.
class BatchPause {
 public:
  void start() { due_ = true; }
  void wait_out() {
    if (!due_) return;
    due_ = false;
    yield_to_waiting_writers();
  }

 private:
  bool due_ = false;
};

std::string debug(const store::StoreError& error) { return store::store_error_debug(error); }

// A store in a file, which other connections (readers beside the scan's
// own, other scans) can open too.
bool in_file(const store::Store& store) { return !store.path.empty() && store.path != ":memory:"; }

// The scan stops at a check point by throwing this; it never leaves the scan.
struct Cancelled {};

// The graph's batch, from just after a write transaction began until it has
// ended, however it ends.
class GraphBatch {
 public:
  explicit GraphBatch(DocumentGraph* graph) : graph_(graph) {
    if (graph_) graph_->start_batch();
  }
  ~GraphBatch() {
    if (graph_) graph_->end_batch();
  }
  GraphBatch(const GraphBatch&) = delete;
  GraphBatch& operator=(const GraphBatch&) = delete;

 private:
  DocumentGraph* graph_;
};


class RootScan {
 public:
  RootScan(store::Store& store, const ScanRoot& root, const ScanOptions& options, const ScanProgressSink* sink)
      : store_(store), root_(root), options_(options), sink_(sink) {}

  ScanStats run() {
    const auto lock = root_scan_lock(store_, root_.id);
    std::unique_lock<std::mutex> held;
    if (lock) held = std::unique_lock(lock->mutex);
    if (!options_.keep_going()) {
      stats_.cancelled = true;
      report();
      return stats_;
    }
    const ScanCheckpoints checkpoints(store_.connection, in_file(store_) ? store_.path : std::filesystem::path(),
                                      kScanCheckpointPages);
    try {
      scan();
    } catch (const Cancelled&) {
      ahead_.reset();
      stats_.cancelled = true;
      commit_open();
      pause_.wait_out();
      if (run_id_) (void)options_.graph->finish_run(store_, *run_id_, stats_.considered, stats_.indexed,
                                                    stats_.errors, false);
      report();
    }
    return stats_;
  }

 private:
  void check() {
    if (!options_.keep_going()) throw Cancelled{};
  }

  void report() {
    if (sink_) report_scan_progress(*sink_, stats_);
  }

  void coverage(const std::filesystem::path& path, std::string_view status, std::string_view detail) {
    if (run_id_) (void)options_.graph->record_coverage(store_, *run_id_, store::path_display(path), status, detail);
  }

  void lose_graph() { graph_ok_ = false; }

  // The first write the disk refused names the scan's cause.
  void note_fault(const store::StoreError& error) {
    if (!stats_.storage_fault) stats_.storage_fault = store::storage_fault_in(error.message());
  }

  void scan() {
    extensions_ = indexable_extensions();
    if (options_.graph) {
      if (auto run = options_.graph->start_run(store_, root_.id)) {
        run_id_ = *run;
        graph_ok_ = true;
      }
    }
    auto prior = read_prior_rows_beside_walk();
    walk();
    check();
    if (auto read = prior.get()) {
      prior_ = std::move(*read);
    } else {
      prior_ = read_prior_rows(store_.connection, root_.id);
    }
    overran_.read(store_.connection);
    quick_check();
    // The next chunk is prepared while this one is written, so the writer
    // does not wait for extraction at each chunk's start; the first one
    // while the graph of the unchanged files is refreshed.
    std::unique_ptr<ChunkPreparation> next;
    if (!work_.empty()) next = prepare(chunk_at(0));
    refresh_unchanged_graph();
    if (stats_.unchanged > 0) {
      file_watch_log()->info("{} unchanged={} to_process={}", kQuickCheckSkipped, stats_.unchanged, work_.size());
      report();
    }
    for (std::size_t start = 0; start < work_.size(); start += kFilesPerChunk) {
      check();
      const std::vector<std::filesystem::path> chunk = chunk_at(start);
      auto preparation = next ? std::move(next) : prepare(chunk);
      if (start + kFilesPerChunk < work_.size()) next = prepare(chunk_at(start + kFilesPerChunk));
      work_chunk(chunk, *preparation);
    }
    commit_open();
    sync_written_graph();
    check();
    pause_.wait_out();
    const bool prune_ok = prune();
    // What the scan left out (folders it could not read, names the store
    // cannot hold) does not keep its index from being whole; writes that
    // failed (a full disk) do.
    record_scan_coverage(store_.connection, root_.id, !writes_failed_, left_out_);
    if (run_id_) {
      const bool complete = !incomplete_ && graph_ok_ && prune_ok;
      if (auto finished = options_.graph->finish_run(store_, *run_id_, stats_.considered, stats_.indexed,
                                                     stats_.errors, complete);
          !finished) {
        file_watch_log()->warn("{} error={}", kGraphFinishFailed, debug(finished.error()));
      }
    }
    report();
  }

  void walk() {
    WalkVisitor visitor;
    visitor.on_file = [&](const std::filesystem::path& file) {
      check();
      files_.push_back(file);
      return true;
    };
    visitor.on_other = [&] {
      check();
      return true;
    };
    visitor.on_error = [&](const WalkError& error) {
      check();
      file_watch_log()->warn("{} err={}", kWalkError, error.message);
      ++stats_.errors;
      if (error.path) {
        coverage(*error.path, kStatWalkError, error.message);
        left_out_.add(LeftOutReason::kFolderUnreadable, *error.path);
      }
      incomplete_ = true;
      return true;
    };
    const auto summary = walk_root(root_.path, options_.max_depth, extensions_, visitor);
    root_folder_empty_ = summary.root_listed && summary.root_entries == 0;
    skipped_by_type_ = summary.skipped_by_type;
    mount_ = current_root_mount(root_.path);
  }

  // The root's rows as they stand when the walk begins, read on a reader
  // connection of their own while the walk runs; nothing where the store is
  // not a file others can open, and the writer reads them after the walk.
  std::future<std::optional<PriorRows>> read_prior_rows_beside_walk() const {
    const auto none = [] { return std::async(std::launch::deferred, [] { return std::optional<PriorRows>(); }); };
    if (!in_file(store_)) return none();
    try {
      return std::async(std::launch::async, [database = store_.path, root_id = root_.id]() -> std::optional<PriorRows> {
        auto reader = store::repo_open_connection(database, true);
        if (!reader) return std::nullopt;
        return read_prior_rows(reader->connection, root_id);
      });
    } catch (const std::system_error&) {
      return none();
    }
  }

  void quick_check() {
    std::vector<QuickCheck> outcomes(files_.size());
    common::DataParallelPool::instance().for_each_index(files_.size(), [&](std::size_t i) {
      outcomes[i] = classify_for_quick_check(files_[i], prior_, options_.keep_going);
    });
    std::size_t walked_prior = 0;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const auto& outcome = outcomes[i];
      if (outcome.file_id != 0) ++walked_prior;
      switch (outcome.verdict) {
        case QuickCheck::Verdict::Unchanged:
          if (outcome.contents_too_large) left_out_.add(LeftOutReason::kContentsTooLarge, files_[i]);
          if (outcome.settled_mtime_ns) settled_.emplace_back(outcome.file_id, *outcome.settled_mtime_ns);
          ++stats_.considered;
          ++stats_.unchanged;
          seen_.insert(outcome.file_id);
          unchanged_ids_.push_back(outcome.file_id);
          break;
        case QuickCheck::Verdict::NeedsWork:
          work_.push_back(i);
          break;
        case QuickCheck::Verdict::MetadataUnavailable:
          ++stats_.considered;
          ++stats_.errors;
          left_out_.add(LeftOutReason::kFileUnreadable, files_[i]);
          seen_.insert(outcome.file_id);
          coverage(files_[i], kStatStatError, kStatErrorDetail);
          incomplete_ = true;
          break;
      }
    }
    // Every row of the root belongs to a walked file (a first index has
    // none): no file can have moved from one, and nothing is looked for.
    if (walked_prior < prior_.size()) read_vanished_contents(outcomes);
    settle_read_again();
  }

  // The rows to read again whose contents the quick check found unchanged
  // take their file's time, in one transaction; a row that keeps its mark
  // is only compared once more by the next scan.
  void settle_read_again() {
    if (settled_.empty()) return;
    auto transaction = store::Transaction::begin(store_.connection, store::TransactionKind::Immediate);
    if (!transaction) return;
    for (const auto& [id, mtime_ns] : settled_) {
      if (!store_.connection.execute("UPDATE files SET mtime_ns=?2 WHERE id=?1 AND mtime_ns=?3", id, mtime_ns,
                                     store::kReadAgainStamp)) {
        return;
      }
    }
    (void)transaction->commit();
    settled_.clear();
    pause_.start();
  }

  // The contents of the root's rows whose files the walk did not meet, the
  // only rows a moved file can have come from. The batches look for the
  // sources of their files' moves only when their contents are among these.
  void read_vanished_contents(const std::vector<QuickCheck>& outcomes) {
    std::unordered_set<std::int64_t> walked;
    for (const QuickCheck& outcome : outcomes) {
      if (outcome.file_id != 0) walked.insert(outcome.file_id);
    }
    std::vector<std::int64_t> vanished;
    prior_.each([&](const PriorRow& row) {
      if (!walked.contains(row.id)) vanished.push_back(row.id);
    });
    vanished_.read(store_.connection, vanished);
  }

  // Offline moves to the batch's files, from the rows of files that are gone.
  void infer_moves(const std::vector<PreparedFile>& prepared) {
    if (vanished_.empty()) return;
    std::vector<const ScanFileRecord*> records;
    for (const auto& file : prepared) {
      if (file.record && vanished_.may_hold(file.record->fingerprint)) records.push_back(&*file.record);
    }
    if (!records.empty()) infer_offline_moves(store_, root_.id, records, seen_);
  }

  // Without a graph there is nothing to refresh for unchanged files. The
  // batches that only mark current entries with the run share one
  // transaction (it commits before the writer waits for the readers, once it
  // has been open long enough, or when another writer waits); a batch that
  // synced a file or failed commits it and yields to waiting writers.
  void refresh_unchanged_graph() {
    if (!options_.graph) return;
    take_files_without_graph();
    std::size_t start = 0;
    check_ahead_after(start);
    while (start < unchanged_ids_.size()) {
      check();
      UnchangedBatch batch{.end = start};
      auto failure = sync_unchanged(start, batch);
      if (failure) {
        file_watch_log()->warn("{} error={}", kUnchangedGraphBatchFailed, debug(*failure));
        ++stats_.errors;
        incomplete_ = true;
        lose_graph();
      }
      // A sync or a failure ends the shared transaction, so readers that
      // start again see what it wrote.
      if (failure || batch.synced > 0 || shared_due()) commit_open();
      // A failed batch moves past at least a writing batch's worth of files,
      // so a store that keeps failing still ends the loop.
      start = failure ? std::max(batch.end, start + kSyncedPerGraphBatch) : batch.end;
      // A sync may change what the readers compared later files with: they
      // start again from what is now committed.
      if (failure || batch.synced > 0) check_ahead_after(start);
    }
    ahead_.reset();
  }

  // Unchanged files that have no graph entries at all need no check: their
  // graph is written in the graph's batches after the writes, as the graph
  // of the files this scan indexes is, all the same.
  void take_files_without_graph() {
    auto missing = options_.graph->files_without_graph(store_, root_.id);
    if (!missing || missing->empty()) return;
    const std::unordered_set<std::int64_t> lacking(missing->begin(), missing->end());
    std::erase_if(unchanged_ids_, [&](std::int64_t id) {
      if (!lacking.contains(id)) return false;
      graph_due_.push_back(id);
      return true;
    });
  }

  // Readers check the unchanged files of the batches after the one at
  // `start` while the writer works through that one itself, when the store
  // is a file others can open. What they find holds while no other
  // connection commits and the writer syncs nothing: until then its writes
  // are run marks, which no check compares. A refresh that keeps meeting
  // files to sync does without them.
  void check_ahead_after(std::size_t start) {
    ahead_.reset();
    if (ahead_starts_ == kCheckAheadStarts || !options_.graph->checks_ahead() || !in_file(store_) ||
        start >= unchanged_ids_.size() ||
        unchanged_ids_.size() - start <= kUnchangedPerGraphBatch) {
      return;
    }
    auto version = store_.connection.data_version();
    if (!version) return;
    ++ahead_starts_;
    ahead_version_ = *version;
    ahead_start_ = start + kUnchangedPerGraphBatch;
    ahead_ = std::make_unique<GraphCheckAhead>(
        *options_.graph, store_.path,
        std::span<const std::int64_t>(unchanged_ids_.data() + ahead_start_, unchanged_ids_.size() - ahead_start_),
        kUnchangedPerGraphBatch, run_id_, kCheckAheadReaders);
  }

  struct UnchangedBatch {
    std::size_t end = 0;
    std::size_t synced = 0;
  };

  // Each batch in a savepoint of the transaction the scan's writes share,
  // so a failing batch is undone alone and the batches that only mark
  // current entries with the run commit together.
  std::optional<store::StoreError> sync_unchanged(std::size_t start, UnchangedBatch& batch) {
    // The write lock is not held while the writer waits for the readers:
    // another writer, a reader's own connection among them, may be waiting.
    std::optional<memory::DocumentGraphMarks> ahead;
    if (ahead_ && start >= ahead_start_) {
      if (!ahead_->ready(start - ahead_start_)) commit_open();
      ahead = ahead_->take(start - ahead_start_);
    }
    if (!open_) {
      if (auto failed = begin_shared()) return failed;
    }
    if (auto saved = store_.connection.execute(kOpenWriteBatch); !saved) return saved.error();
    auto failure = sync_unchanged_in(start, batch, std::move(ahead));
    if (!failure) {
      if (auto released = store_.connection.execute(kReleaseWriteBatch); !released) failure = released.error();
    }
    if (failure) (void)store_.connection.execute_batch(kUndoWriteBatch);
    return failure;
  }

  std::optional<store::StoreError> sync_unchanged_in(std::size_t start, UnchangedBatch& batch,
                                                     std::optional<memory::DocumentGraphMarks> ahead) {
    const GraphBatch shared(options_.graph);
    const std::size_t last = std::min(unchanged_ids_.size(), start + kUnchangedPerGraphBatch);
    std::size_t from = start;
    if (ahead) {
      const auto version = store_.connection.data_version();
      if (!version || *version != ahead_version_) {
        // Another connection wrote since the readers began: they are not
        // asked again during this scan.
        ahead.reset();
        ahead_.reset();
        ahead_starts_ = kCheckAheadStarts;
      }
    }
    if (ahead) {
      if (run_id_) {
        if (auto marked = options_.graph->write_marks_ahead(store_, *ahead, *run_id_); !marked) return marked.error();
      }
      // From the first file the readers found to need its sync, the writer
      // checks again itself.
      from = std::min(last, start + ahead->current_files);
      batch.end = from;
      if (from == last) return std::nullopt;
    }
    const std::span<const std::int64_t> ids(unchanged_ids_.data() + from, last - from);
    if (auto read = options_.graph->read_checks(store_, ids); !read) return read.error();
    for (std::size_t i = from; i < last && batch.synced < kSyncedPerGraphBatch; ++i) {
      batch.end = i + 1;
      auto current = options_.graph->mark_if_current(store_, unchanged_ids_[i], run_id_);
      if (!current) return current.error();
      if (*current) continue;
      if (auto synced = options_.graph->sync(store_, unchanged_ids_[i], run_id_); !synced) return synced.error();
      ++batch.synced;
    }
    if (auto marked = options_.graph->write_marks(store_); !marked) return marked.error();
    return std::nullopt;
  }

  // The graph entries of the files the write batches committed, with the
  // run, in batches that share the scan's transaction as the writes did, each
  // in a savepoint of its own. A batch that fails is undone whole and its
  // files keep their rows and bodies: they are unchanged for the next scan,
  // whose refresh of unchanged files writes what is missing, as it does after
  // a stop or a kill between the two stages.
  void sync_written_graph() {
    const std::vector<std::int64_t> due = std::move(graph_due_);
    graph_due_.clear();
    for (std::size_t start = 0; start < due.size(); start += kWrittenPerGraphBatch) {
      check();
      const std::span<const std::int64_t> ids(due.data() + start, std::min(kWrittenPerGraphBatch, due.size() - start));
      if (!open_batch()) continue;
      bool failed = false;
      {
        const GraphBatch shared(options_.graph);
        for (const auto& [id, error] : options_.graph->sync_all(store_, ids, run_id_)) {
          file_watch_log()->warn("{} error={} file_id={}", kGraphSyncFailed, debug(error), id);
          ++stats_.errors;
          failed = true;
        }
      }
      if (!close_batch(failed)) {
        incomplete_ = true;
        lose_graph();
      }
      open_files_ += ids.size();
      if (open_files_ >= kFilesPerTransaction || shared_due()) commit_open();
    }
    commit_open();
  }

  std::vector<std::filesystem::path> chunk_at(std::size_t start) const {
    const std::size_t end = std::min(work_.size(), start + kFilesPerChunk);
    std::vector<std::filesystem::path> chunk;
    chunk.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) chunk.push_back(files_[work_[i]]);
    return chunk;
  }

  std::unique_ptr<ChunkPreparation> prepare(const std::vector<std::filesystem::path>& chunk) const {
    std::vector<PreparationRequest> requests;
    requests.reserve(chunk.size());
    for (const auto& path : chunk) requests.push_back({path, overran_.fingerprint(path)});
    return std::make_unique<ChunkPreparation>(std::move(requests), root_.id, options_.preparation_deadline);
  }

  void work_chunk(const std::vector<std::filesystem::path>& chunk, ChunkPreparation& preparation) {
    // Each write batch goes as soon as its own files are prepared or given
    // up, while the workers go on with the files after it.
    for (std::size_t start = 0; start < chunk.size();) {
      std::vector<PreparedFile> prepared;
      std::size_t bytes = 0;
      while (start + prepared.size() < chunk.size() && prepared.size() < kFilesPerWriteBatch &&
             bytes < kBodyBytesPerWriteBatch) {
        auto file = preparation.take(start + prepared.size(), options_.keep_going);
        if (!file) throw Cancelled{};
        if (file->record) bytes += file->record->body.size();
        prepared.push_back(std::move(*file));
      }
      check();
      infer_moves(prepared);
      write_batch(chunk, prepared, start);
      start += prepared.size();
    }
    report();
  }

  void see_prior(const std::filesystem::path& path) {
    if (const PriorRow* row = prior_.find(path)) seen_.insert(row->id);
  }

  void write_batch(const std::vector<std::filesystem::path>& chunk, std::vector<PreparedFile>& prepared,
                   std::size_t start) {
    check();
    if (!open_batch()) {
      stats_.considered += static_cast<std::uint32_t>(prepared.size());
      writes_failed_ = true;
      report();
      return;
    }
    const std::uint32_t indexed_before = stats_.indexed;
    const auto overran_before = overran_;
    bool failed = false;
    std::vector<ScanFileRecord> batch;
    // The entry of the batch each record came from.
    std::vector<std::size_t> entries;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      const auto& path = chunk[start + i];
      ++stats_.considered;
      if (!prepared[i].record) {
        file_watch_log()->warn("{} path={}", kExtractFailed, store::path_display(path));
        ++stats_.errors;
        left_out_.add(LeftOutReason::kFileUnreadable, path);
        see_prior(path);
        incomplete_ = true;
        coverage(path, kStatExtractError, kExtractErrorDetail);
        continue;
      }
      if (prepared[i].outcome == PreparedFile::Outcome::Overran && !prepared[i].repeated) {
        file_watch_log()->warn("{} path={} deadline_ms={}", kPreparationOverran, store::path_display(path),
                               options_.preparation_deadline.count());
      }
      batch.push_back(std::move(*prepared[i].record));
      entries.push_back(i);
    }
    // The files are found by name and body once this commits; their graph
    // entries follow once every batch is written (sync_written_graph).
    auto outcome = write_scan_records(store_, batch);
    left_out_.add_written(batch, outcome.refused_rows);
    for (const std::size_t index : outcome.failed_rows) {
      see_prior(batch[index].path);
      incomplete_ = true;
    }
    stats_.indexed += outcome.indexed;
    stats_.errors += outcome.errors;
    failed = outcome.failed;
    if (!stats_.storage_fault) stats_.storage_fault = outcome.storage_fault;
    if (!failed) overran_.note(store_.connection, batch, entries, prepared, outcome.refused_rows);
    if (!close_batch(failed)) {
      overran_ = overran_before;
      stats_.indexed = indexed_before;
      incomplete_ = true;
      writes_failed_ = true;
      lose_graph();
    } else {
      open_ids_.insert(open_ids_.end(), outcome.file_ids.begin(), outcome.file_ids.end());
      open_files_ += outcome.file_ids.size();
    }
    if (open_files_ >= kFilesPerTransaction || std::chrono::steady_clock::now() - opened_at_ >= kLongestTransaction ||
        store::writers_waiting() > 0) {
      commit_open();
    }
  }

  // A batch's savepoint in the transaction the batches share, begun first
  // when none is open. When either cannot begin, the scan is incomplete.
  bool open_batch() {
    if (open_ || begin_open()) {
      auto saved = store_.connection.execute(kOpenWriteBatch);
      if (saved) return true;
      file_watch_log()->warn("{} error={}", kBatchStartFailed, debug(saved.error()));
      note_fault(saved.error());
      commit_open();
    }
    ++stats_.errors;
    incomplete_ = true;
    lose_graph();
    return false;
  }

  // Ends the batch's savepoint: released when nothing in it failed, undone
  // otherwise. Whether the batch stands.
  bool close_batch(bool failed) {
    if (!failed) {
      auto released = store_.connection.execute(kReleaseWriteBatch);
      if (released) return true;
      file_watch_log()->warn("{} error={}", kBatchCommitFailed, debug(released.error()));
      note_fault(released.error());
      ++stats_.errors;
    }
    (void)store_.connection.execute_batch(kUndoWriteBatch);
    return false;
  }

  // Begins the transaction the next write batches share.
  bool begin_open() {
    if (auto failed = begin_shared()) {
      file_watch_log()->warn("{} error={}", kBatchStartFailed, debug(*failed));
      note_fault(*failed);
      return false;
    }
    return true;
  }

  // The shared transaction has been open long enough, or another writer
  // waits for it to end.
  bool shared_due() const {
    return open_ && (std::chrono::steady_clock::now() - opened_at_ >= kLongestTransaction ||
                     store::writers_waiting() > 0);
  }

  std::optional<store::StoreError> begin_shared() {
    pause_.wait_out();
    auto transaction = store::Transaction::begin(store_.connection, store::TransactionKind::Immediate);
    if (!transaction) return transaction.error();
    open_.emplace(std::move(*transaction));
    opened_at_ = std::chrono::steady_clock::now();
    open_files_ = 0;
    open_ids_.clear();
    committed_overran_ = overran_;
    committed_indexed_ = stats_.indexed;
    return std::nullopt;
  }

  // Commits the shared transaction, if one is open; the files of a commit
  // that fails are counted as not indexed and the scan as incomplete.
  void commit_open() {
    if (!open_) return;
    auto transaction = std::move(*open_);
    open_.reset();
    pause_.start();
    auto done = transaction.commit();
    if (done) {
      seen_.insert(open_ids_.begin(), open_ids_.end());
      if (options_.graph) graph_due_.insert(graph_due_.end(), open_ids_.begin(), open_ids_.end());
      return;
    }
    file_watch_log()->warn("{} error={}", kBatchCommitFailed, debug(done.error()));
    note_fault(done.error());
    ++stats_.errors;
    overran_ = committed_overran_;
    stats_.indexed = committed_indexed_;
    incomplete_ = true;
    writes_failed_ = true;
    lose_graph();
  }

  // After a complete walk: the notes of files that are gone go too.
  void forget_vanished_overran() {
    if (overran_.empty()) return;
    std::unordered_set<std::string> walked;
    for (std::size_t i = 0; i < files_.size(); ++i) walked.insert(path_text_key(files_.text(i)));
    overran_.forget_all_but(store_.connection, walked);
  }

  bool prune() {
    const auto recorded = recorded_root_mount(store_.connection, root_.id);
    if (root_folder_empty_ && !prior_.empty() && file_system_gone(recorded, mount_)) {
      file_watch_log()->warn("{} errors={}", kRootFolderEmpty, stats_.errors);
      incomplete_ = true;
      return true;
    }
    if (incomplete_) {
      file_watch_log()->warn("{} errors={}", kIncompleteCoverage, stats_.errors);
      return true;
    }
    auto pruned = prune_orphan_files(store_, root_.id, seen_);
    if (!pruned) {
      file_watch_log()->warn("{} e={}", kPruneFailed, debug(pruned.error()));
      ++stats_.errors;
      return false;
    }
    stats_.pruned = *pruned;
    if (*pruned > 0) file_watch_log()->info("{} pruned={}", kFilesPruned, *pruned);
    if (mount_) record_root_mount(store_.connection, root_.id, *mount_, recorded);
    record_skipped_types(store_.connection, root_.id, skipped_by_type_);
    forget_vanished_overran();
    return true;
  }

  store::Store& store_;
  const ScanRoot& root_;
  const ScanOptions& options_;
  const ScanProgressSink* sink_;

  ScanStats stats_;
  ExtensionSet extensions_;
  std::optional<std::int64_t> run_id_;
  BatchPause pause_;
  // The write transaction the batches share, and what it holds so far.
  std::optional<store::Transaction> open_;
  std::chrono::steady_clock::time_point opened_at_;
  std::size_t open_files_ = 0;
  std::vector<std::int64_t> open_ids_;
  // Files written and committed whose graph entries are still to come.
  std::vector<std::int64_t> graph_due_;
  OverranNotes committed_overran_{root_.id};
  std::uint32_t committed_indexed_ = 0;
  bool graph_ok_ = false;
  bool incomplete_ = false;
  // A write of the index failed: files the scan met are not in it.
  bool writes_failed_ = false;
  bool root_folder_empty_ = false;
  SkippedTypes skipped_by_type_;
  LeftOut left_out_;
  std::optional<RootMount> mount_;
  PackedPaths files_;
  PriorRows prior_;
  SeenIds seen_;
  std::vector<std::int64_t> unchanged_ids_;
  // Rows to read again found unchanged, with the time each may take.
  std::vector<std::pair<std::int64_t, std::int64_t>> settled_;
  std::unique_ptr<GraphCheckAhead> ahead_;
  std::size_t ahead_start_ = 0;
  std::int64_t ahead_version_ = 0;
  int ahead_starts_ = 0;
  // The walked files that need their contents read, by their place in files_.
  std::vector<std::size_t> work_;
  OverranNotes overran_{root_.id};
  VanishedContents vanished_;
};

// A scan's texts and batches come and go by the megabyte on its threads;
// freed, they would stay with the program as long as it runs.
ScanStats scan_and_give_back(store::Store& store, const ScanRoot& root, const ScanOptions& options,
                             const ScanProgressSink* sink) {
  const ScanStats stats = RootScan(store, root, options, sink).run();
  platform::return_free_heap();
  return stats;
}

}  // namespace

ScanStats scan_root(store::Store& store, const ScanRoot& root, const ScanOptions& options) {
  return scan_and_give_back(store, root, options, nullptr);
}

ScanStats scan_root_with_progress(store::Store& store, const ScanRoot& root, const ScanOptions& options,
                                  const ScanProgressSink& sink) {
  return scan_and_give_back(store, root, options, &sink);
}

}  // namespace tarvo::file_watch
