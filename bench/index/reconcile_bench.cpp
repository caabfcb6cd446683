// The continuous reconciler on real notifications over the already indexed
// 50,000-file tree: one byte is appended to 1% of the files, and the time
// from the last write until every one of those 500 rows shows its new size
// is measured, beside a plain walk that lstat()s every entry (nftw,
// FTW_PHYS) in the same run. One quiet second of the debouncer plus one
// rescan of the root is what the reconciler should need.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/index/note_tree.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "common/concurrency/channel.hpp"
#include "common/logging/logging.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "file-watch/reconciler.hpp"

namespace {

using namespace std::chrono_literals;
using tarvo::bench::bench_failure;
using tarvo::bench::kNotes;
using tarvo::bench::kNotesTouchedPerRound;
using tarvo::bench::NoteTree;

// Past this a round counts as failed rather than slow.
constexpr auto kRoundDeadline = 60s;
constexpr auto kRowPoll = 5ms;


// Counts the reconciler's finished scans as it logs them.
class ScanCounter final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::uint64_t count() {
    std::lock_guard lock(count_mutex_);
    return count_;
  }
  // False when fewer than `count` scans finished within the deadline.
  bool wait_for(std::uint64_t count) {
    std::unique_lock lock(count_mutex_);
    return finished_.wait_for(lock, kRoundDeadline, [&] { return count_ >= count; });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!std::string_view(msg.payload.data(), msg.payload.size())
             .starts_with(tarvo::file_watch::kReconcilerScanComplete)) {
      return;
    }
    {
      std::lock_guard lock(count_mutex_);
      ++count_;
    }
    finished_.notify_all();
  }
  void flush_() override {}

 private:
  std::mutex count_mutex_;
  std::condition_variable finished_;
  std::uint64_t count_ = 0;
};

// The tree, its store indexed once, and the reconciler running over it.
class Fixture {
 public:
  Fixture() : tree_("reconcile-bench-") {
    tarvo::common::add_log_sink(scans_);
    auto [store, root] = tree_.fresh_store("reconcile.db");
    db_path_ = store.path;
    if (tarvo::file_watch::scan_root(store, root, {}).indexed != static_cast<std::uint32_t>(kNotes)) {
      bench_failure("the first scan did not index every file");
    }
    shared_ = std::make_shared<tarvo::common::PoisonMutex<tarvo::store::Store>>(std::move(store));
    auto [stop_sender, stop_receiver] = tarvo::common::unbounded_channel<std::monostate>();
    stop_ = std::move(stop_sender);
    tarvo::file_watch::ReconcilerStore reached{
        .lock = [shared = shared_]() -> std::optional<tarvo::common::PoisonGuard<tarvo::store::Store>> {
          auto guard = shared->lock();
          if (!guard) return std::nullopt;
          return std::move(*guard);
        },
        .path = db_path_,
    };
    reconciler_ = std::thread([reached = std::move(reached), stop = std::move(stop_receiver)]() mutable {
      tarvo::file_watch::run_reconciler(std::move(reached), tarvo::file_watch::ReconcilerConfig{}, std::move(stop),
                                        [] { return true; });
    });
    // The start-up reconciliation comes after the watcher is in place.
    if (!scans_->wait_for(1)) bench_failure("the reconciler never finished its first scan");
    indexed_bytes_ = indexed_bytes();
  }

  ~Fixture() {
    (void)stop_->send(std::monostate{});
    reconciler_.join();
  }

  NoteTree& tree() { return tree_; }

  // The sum of every row's size, read on a connection of its own (one that
  // waits, as the program's readers do, while the reconciler holds a lock).
  std::int64_t indexed_bytes() const {
    auto reader = tarvo::store::repo_open_connection(db_path_, true);
    if (!reader) bench_failure("cannot open a reader");
    auto statement = reader->connection.prepare("SELECT sum(size) FROM files");
    if (!statement || !statement->step().value_or(false)) bench_failure("cannot read the sizes");
    return statement->column_int64(0);
  }

  // One round: the seconds from the last write until all its rows show their
  // new sizes; none past the deadline.
  std::optional<double> round() {
    const auto scans_before = scans_->count();
    tree_.touch_one_percent();
    const auto written = std::chrono::steady_clock::now();
    indexed_bytes_ += kNotesTouchedPerRound;
    while (indexed_bytes() != indexed_bytes_) {
      if (std::chrono::steady_clock::now() - written > kRoundDeadline) return std::nullopt;
      std::this_thread::sleep_for(kRowPoll);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - written;
    // The rescan that wrote the rows has logged its end before the next round.
    if (!scans_->wait_for(scans_before + 1)) return std::nullopt;
    return took.count();
  }

 private:
  NoteTree tree_;
  std::shared_ptr<ScanCounter> scans_ = std::make_shared<ScanCounter>();
  std::filesystem::path db_path_;
  std::shared_ptr<tarvo::common::PoisonMutex<tarvo::store::Store>> shared_;
  std::optional<tarvo::common::Sender<std::monostate>> stop_;
  std::thread reconciler_;
  std::int64_t indexed_bytes_ = 0;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_ReconcileOnePercentChanged50k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto took = f.round();
    if (!took) {
      state.SkipWithError("the changed rows did not all show their new sizes");
      return;
    }
    state.SetIterationTime(*took);
  }
}

void BM_PlainWalk50k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!tarvo::bench::plain_walk(f.tree())) {
      state.SkipWithError("the walk missed entries");
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_ReconcileOnePercentChanged50k)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseManualTime(); });
BENCHMARK(BM_PlainWalk50k)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_kept_at_most("last write until every row shows it, median", "BM_ReconcileOnePercentChanged50k", {}, 3, " s", 1e-3);
  return tarvo::bench::verdict_exit_code();
}
