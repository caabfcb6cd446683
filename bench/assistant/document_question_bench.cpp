// Answering "find the files about budget" over 20,000 indexed bodies, signed
// out, beside the bare full-text search for "budget" on the same connection
// in the same run: the difference is what the answering adds around the
// search (the plan it asks for and cannot get, the keyword text, the hits
// and the summary line). Both must cite the same files.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "assistant/document_answers/document_question.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/scratch_dir.hpp"
#include "search/fts/body_text.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

namespace {

constexpr std::size_t kFiles = 20'000;
// Bodies are indexed in groups of this size: 20,000 files make 40 full batches.
constexpr std::size_t kBatch = 500;
constexpr std::uint64_t kLimit = 5;
constexpr std::string_view kQuestion = "find the files about budget";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "tarvo_document_question_bench: %s\n", what.c_str());
  std::abort();
}

// Takes any result that tests as true on success and whose error has a message(). A failure ends
// the program, so no figures come from a half-built store.
template <class T>
void check(const T& result, std::string_view what) {
  if (!result) fail(fmt::format("{}: {}", what, result.error().message()));
}

struct Fixture {
  // Declared before the store, so it is destroyed after it: the database closes while its
  // directory object still exists.
  tarvo::bench::ScratchDir scratch{TARVO_BENCH_SCRATCH_DIR, "document-question-bench-"};
  std::optional<tarvo::store::Store> store;

  Fixture() {
    auto opened = tarvo::store::open_store_at(scratch.path() / "tarvo.db");
    check(opened, "open store");
    store.emplace(std::move(*opened));
    check(tarvo::store::migrate_store(*store), "migrate store");
    auto& connection = store->connection;
    // Parents go in first, because the root names workspace 1 and each file names root 1.
    check(connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"), "workspace");
    check(connection.execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '/w', 0)"), "root");
    // Topics rotate by file number, so one body in eight, 2,500 of 20,000, contains "budget". That
    // is far more than the limit of 5, so the search has many matches to rank.
    const char* topics[] = {"budget", "hiring", "release", "research", "travel", "legal", "design", "support"};
    std::vector<tarvo::search::FileBody> bodies;
    for (std::size_t i = 0; i < kFiles; ++i) {
      // File 1234 becomes /w/folder-034/note-01234.txt with the topic "release", as 1234 % 200 is
      // 34 and 1234 % 8 is 2.
      const std::string path = fmt::format("/w/folder-{:03}/note-{:05}.txt", i % 200, i);
      check(connection.execute("INSERT INTO files(root_id, path, ext, indexed_at) VALUES (1, ?1, 'txt', 0)", path),
            "file");
      // The row id has to be read before the next insert on this connection, or the body would be
      // tied to another file.
      bodies.push_back({connection.last_insert_rowid(),
                        fmt::format("Note {} on the {} of the team: figures by quarter, the open questions and the "
                                    "decisions still waiting for an answer.",
                                    i, topics[i % std::size(topics)]),
                        path});
      if (bodies.size() == kBatch) {
        check(tarvo::search::upsert_file_bodies(connection, bodies), "bodies");
        bodies.clear();
      }
    }
    // Takes a last partial batch. With the present sizes nothing is left over, but a file count
    // that is no multiple of the batch size needs it.
    if (!bodies.empty()) check(tarvo::search::upsert_file_bodies(connection, bodies), "bodies");
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// Keeps the ids in the order of the hits, which the comparison in the answer benchmark relies on.
std::vector<std::int64_t> bare_search_ids() {
  auto hits = tarvo::search::search_files_fts(fixture().store->connection, "budget", kLimit, std::nullopt);
  check(hits, "search");
  std::vector<std::int64_t> ids;
  for (const auto& hit : *hits) ids.push_back(hit.file_id);
  return ids;
}

void BM_AnswerDocumentQuestion20k(benchmark::State& state) {
  // This call also builds the fixture if it does not exist yet, which keeps filling the store out
  // of the timed loop below.
  const std::vector<std::int64_t> expected = bare_search_ids();
  for (auto _ : state) {
    auto answer = tarvo::assistant::answer_document_question(fixture().store->connection, kQuestion, kLimit,
                                                             std::nullopt);
    if (!answer) {
      state.SkipWithError(answer.error().message().c_str());
      return;
    }
    std::vector<std::int64_t> ids;
    for (const auto& hit : answer->hits) ids.push_back(hit.file_id);
    // Comparing the vectors checks the order as well as the files. The mode must be Bm25 too,
    // since an answer reached another way would not be comparable with the bare search.
    if (answer->mode != tarvo::assistant::AnswerMode::Bm25 || ids != expected) {
      state.SkipWithError("the answer does not cite what the bare search finds");
      return;
    }
  }
}

void BM_BareFullTextSearch20k(benchmark::State& state) {
  // Copying the ids is timed here as it is in the answer benchmark, so that work weighs on both
  // sides of the ratio.
  for (auto _ : state) benchmark::DoNotOptimize(bare_search_ids());
}

}  // namespace

// Wall-clock time is the measure, so time spent waiting counts as well as processor time.
BENCHMARK(BM_AnswerDocumentQuestion20k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseRealTime();
});
BENCHMARK(BM_BareFullTextSearch20k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseRealTime();
});

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // A bare search of 10 ms would allow the whole answer 13 ms.
  times.judge_ratio("answer over the bare search", "BM_AnswerDocumentQuestion20k", "BM_BareFullTextSearch20k", 1.3);
  return tarvo::bench::verdict_exit_code();
}
