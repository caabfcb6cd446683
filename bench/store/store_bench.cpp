// Store throughput: the write path of a scan (file rows with their searchable
// text, whose full-text entries the triggers maintain) and the per-root
// statistics of a large workspace.
//
// The writes go the way a root scan makes them: a batch of files' rows and
// their texts in as few statements as it can (write_scan_records), each
// batch in a savepoint of its own. The full-text
// index writes a segment at every statement, so a text written by a
// statement of its own would measure a path no bulk write of the program
// takes. The batches share one transaction: when a scan commits and
// checkpoints is the scan's own cost, which tarvo_corpus_bench measures.

#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "common/try.hpp"
#include "file-watch/root_scan.hpp"
#include "store/audit.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace tarvo::store;

constexpr int kUpsertFiles = 50'000;
constexpr int kStatsRoots = 4;
constexpr int kStatsFilesPerRoot = 50'000;
constexpr std::string_view kWorkspaceName = "bench";

// A scan's write batch.
constexpr std::size_t kFilesPerWriteBatch = 128;
constexpr std::string_view kOpenWriteBatch = "SAVEPOINT scan_batch";
constexpr std::string_view kReleaseWriteBatch = "RELEASE SAVEPOINT scan_batch";

[[noreturn]] void fail(std::string_view what, const StoreError& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.message().c_str());
  std::abort();
}

template <class T>
T must(tl::expected<T, StoreError> result, std::string_view what) {
  if (!result) fail(what, result.error());
  return std::move(*result);
}

inline void must(tl::expected<void, StoreError> result, std::string_view what) {
  if (!result) fail(what, result.error());
}

// A migrated store with one workspace in its own folder.
struct BenchStore {
  tarvo::bench::ScratchDir dir{std::filesystem::temp_directory_path(), "tarvo-bench-"};
  Store store;
  std::int64_t workspace_id = 0;

  BenchStore() : store(must(open_store_at(dir.path() / "tarvo.db"), "open store")) {
    must(migrate_store(store), "migrate");
    workspace_id = must(repo_create_workspace(store, kWorkspaceName), "create workspace").id;
  }

  std::int64_t add_root(const std::string& name) {
    const std::filesystem::path folder = dir.path() / name;
    std::filesystem::create_directory(folder);
    return must(repo_add_root(store, workspace_id, folder), "add root").id;
  }
};

std::vector<tarvo::file_watch::ScanFileRecord> scanned_files(int count) {
  const auto mtime = std::chrono::system_clock::now();
  std::vector<tarvo::file_watch::ScanFileRecord> files;
  files.reserve(count);
  for (int i = 0; i < count; ++i) {
    tarvo::file_watch::ScanFileRecord record;
    record.path = fmt::format("/home/user/Documents/projects/p{}/notes-{}.txt", i % 97, i);
    record.ext = "txt";
    record.size = 1024 + i;
    record.mtime = mtime;
    record.fingerprint = fmt::format("{:016x}", static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ULL);
    record.mime = "text/plain";
    record.body = fmt::format(
        "Quarterly report {} for team {}: revenue, budget and roadmap reviewed; the migration of the archive "
        "continues and the open questions move to the next planning meeting.",
        i, i % 37);
    files.push_back(std::move(record));
  }
  return files;
}

tl::expected<void, StoreError> upsert_with_text(Store& store, std::int64_t root_id,
                                                std::vector<tarvo::file_watch::ScanFileRecord>& files) {
  for (auto& file : files) file.root_id = root_id;
  const std::span<const tarvo::file_watch::ScanFileRecord> all(files);
  auto transaction = TRY(ImmediateTransaction::begin(store.connection));
  for (std::size_t start = 0; start < all.size(); start += kFilesPerWriteBatch) {
    TRY(store.connection.execute(kOpenWriteBatch));
    const auto outcome = tarvo::file_watch::write_scan_records(
        store, all.subspan(start, std::min(all.size() - start, kFilesPerWriteBatch)));
    if (outcome.failed) return tl::unexpected(StoreError::other("a write batch failed"));
    TRY(store.connection.execute(kReleaseWriteBatch));
  }
  return transaction.commit();
}

void BM_UpsertFilesWithText(benchmark::State& state) {
  auto files = scanned_files(kUpsertFiles);
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<BenchStore>();
    const std::int64_t root_id = bench->add_root("root");
    state.ResumeTiming();

    must(upsert_with_text(bench->store, root_id, files), "upsert");

    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kUpsertFiles);
}
BENCHMARK(BM_UpsertFilesWithText)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every fourth file has no text row, every tenth text is spaces only; half
// the files are classified and a third embedded, so each count has work.
void fill_stats_root(Store& store, std::int64_t root_id, int root_index) {
  must(store.connection.execute(
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
           "INSERT INTO files(root_id, path, ext, size, mtime, indexed_at) "
           "SELECT ?2, ?3 || i || '.txt', 'txt', i, 1700000000, 1700000000 + i FROM n",
           kStatsFilesPerRoot, root_id, fmt::format("/data/root{}/file", root_index)),
       "files");
  must(store.connection.execute(
           "INSERT INTO files_ext(file_id, body, path) "
           "SELECT id, CASE WHEN id % 10 = 0 THEN '   ' ELSE 'body of file ' || id END, path "
           "FROM files WHERE root_id = ?1 AND id % 4 <> 0",
           root_id),
       "files_ext");
  must(store.connection.execute(
           "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, "
           "language, is_in_project, keywords_json, raw_json, created_at) "
           "SELECT id, 'model', 'hash', 'report', 'a report', 'finance', 'en', 1, '[]', '{}', 1700000000 "
           "FROM files WHERE root_id = ?1 AND id % 2 = 0",
           root_id),
       "file_doc_metadata");
  must(store.connection.execute(
           "INSERT INTO file_embeddings(file_id, model, dim, body_hash, vector, created_at) "
           "SELECT id, 'model', 4, 'hash', zeroblob(16), 1700000000 FROM files WHERE root_id = ?1 AND id % 3 = 0",
           root_id),
       "file_embeddings");
}

// Built on first use and kept for every run; its folder goes at exit.
BenchStore& stats_store() {
  static BenchStore bench;
  static const bool filled = [] {
    auto transaction = must(ImmediateTransaction::begin(bench.store.connection), "begin");
    for (int r = 0; r < kStatsRoots; ++r) fill_stats_root(bench.store, bench.add_root(fmt::format("root{}", r)), r);
    must(transaction.commit(), "commit");
    return true;
  }();
  (void)filled;
  return bench;
}

void BM_RootStats(benchmark::State& state) {
  BenchStore& bench = stats_store();
  for (auto _ : state) {
    auto stats = must(repo_root_stats(bench.store, kWorkspaceName), "root stats");
    benchmark::DoNotOptimize(stats.data());
  }
  state.SetItemsProcessed(state.iterations() * kStatsRoots * kStatsFilesPerRoot);
}
BENCHMARK(BM_RootStats)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // No baseline runs beside these two: their lines are the first round's
  // figures on this machine (1.84 s and 213 ms) with some room.
  times.judge_kept_rate_at_least("file rows upserted with their text", "BM_UpsertFilesWithText", kUpsertFiles, 20000, " rows/s");
  times.judge_kept_at_most("root statistics over 200,000 files", "BM_RootStats", {}, 250, " ms");
  return tarvo::bench::verdict_exit_code();
}
