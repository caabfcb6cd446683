// Semantic search over 100,000 described files with 512-value embeddings,
// k = 10, beside a brute-force cosine and partial sort over the same vectors
// held in memory, in the same run: the search on its in-memory copy, the
// first search after another connection committed (which reads the copy
// again), the first search after start, the scan of the store it replaces,
// and the bound of copying the vectors once at memory speed. All must give
// the same ten files.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "common/crypto/sha256.hpp"
#include "search/embedding_store.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

namespace {

constexpr std::size_t kFiles = 100'000;
constexpr std::uint32_t kDim = 512;
constexpr std::size_t kTop = 10;
constexpr std::string_view kModel = "rvz-embedding-3-small";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "semantic_search_bench: %s\n", what.c_str());
  std::abort();
}

template <class T>
void check(const T& result, std::string_view what) {
  if (!result) fail(fmt::format("{}: {}", what, result.error().message()));
}

std::vector<float> random_vector(std::mt19937& random) {
  std::uniform_real_distribution<float> value(-1.0F, 1.0F);
  std::vector<float> vector(kDim);
  for (float& v : vector) v = value(random);
  return vector;
}

// The reference: the same single-precision cosine, sums in index order.
float cosine(std::span<const float> q, std::span<const float> v) {
  float dot = 0.0F;
  float qq = 0.0F;
  float vv = 0.0F;
  for (std::size_t i = 0; i < q.size(); ++i) {
    dot += q[i] * v[i];
    qq += q[i] * q[i];
    vv += v[i] * v[i];
  }
  float denominator = std::sqrt(vv) * std::sqrt(qq);
  if (!(denominator >= std::numeric_limits<float>::min())) denominator = std::numeric_limits<float>::min();
  return dot / denominator;
}

struct Fixture {
  tarvo::bench::ScratchDir scratch{TARVO_BENCH_SCRATCH_DIR, "semantic-search-bench-"};
  std::optional<tarvo::store::Store> store;
  // Row i holds the vector of file_ids[i].
  std::vector<std::int64_t> file_ids;
  std::vector<float> vectors;
  std::vector<float> query;
  std::vector<std::int64_t> expected;

  Fixture() {
    auto opened = tarvo::store::open_store_at(scratch.path() / "tarvo.db");
    check(opened, "open store");
    store.emplace(std::move(*opened));
    check(tarvo::store::migrate_store(*store), "migrate store");
    auto& connection = store->connection;
    check(connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"), "workspace");
    check(connection.execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '/w', 0)"), "root");

    std::mt19937 random(27);
    const char* topics[] = {"budget", "hiring", "release", "research", "travel", "legal", "design", "support"};
    file_ids.reserve(kFiles);
    vectors.reserve(kFiles * kDim);
    auto transaction = tarvo::store::ImmediateTransaction::begin(connection);
    check(transaction, "begin");
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string path = fmt::format("/w/folder-{:03}/document-{:06}.pdf", i % 500, i);
      check(connection.execute("INSERT INTO files(root_id, path, ext, mtime, indexed_at) VALUES (1, ?1, 'pdf', 0, 0)",
                               path),
            "file");
      const std::int64_t id = connection.last_insert_rowid();
      const std::string description = fmt::format(
          "Report {} on the {} work of the team: figures by quarter, the open questions, the people to ask and "
          "the decisions still waiting for an answer.",
          i, topics[i % std::size(topics)]);
      check(connection.execute(
                "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, "
                "language, is_in_project, keywords_json, raw_json, created_at) "
                "VALUES (?1, 'm', 'h', 'report', ?2, 't', 'en', 0, '[]', '{}', 0)",
                id, description),
            "description");
      const std::vector<float> vector = random_vector(random);
      check(tarvo::search::insert_file_embedding(connection, id, kModel, kDim, tarvo::common::sha256_hex(description),
                                                 vector),
            "embedding");
      file_ids.push_back(id);
      vectors.insert(vectors.end(), vector.begin(), vector.end());
    }
    check(transaction->commit(), "commit");
    query = random_vector(random);
    expected = brute_force();
  }

  std::vector<std::int64_t> brute_force() const {
    struct Scored {
      float score;
      std::size_t row;
    };
    std::vector<Scored> scored(kFiles);
    for (std::size_t row = 0; row < kFiles; ++row) {
      scored[row] = {cosine(query, std::span(vectors).subspan(row * kDim, kDim)), row};
    }
    std::partial_sort(scored.begin(), scored.begin() + kTop, scored.end(), [](const Scored& a, const Scored& b) {
      return a.score != b.score ? a.score > b.score : a.row < b.row;
    });
    std::vector<std::int64_t> top;
    for (std::size_t i = 0; i < kTop; ++i) top.push_back(file_ids[scored[i].row]);
    return top;
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_SemanticFileSearch100k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto hits = tarvo::search::semantic_file_search(f.store->connection, kModel, kDim, f.query, kTop, {},
                                                    std::nullopt);
    if (!hits) {
      state.SkipWithError(hits.error().message().c_str());
      return;
    }
    std::vector<std::int64_t> ids;
    for (const auto& hit : *hits) ids.push_back(hit.file_id);
    if (ids != f.expected) {
      state.SkipWithError("the search and the brute force disagree on the top ten");
      return;
    }
  }
}

// The first search after a write of another connection, which makes the
// in-memory copy old.
void BM_SemanticFileSearchAfterAWrite100k(benchmark::State& state) {
  Fixture& f = fixture();
  auto writer = tarvo::store::open_store_at(f.scratch.path() / "tarvo.db");
  check(writer, "open a second connection");
  for (auto _ : state) {
    state.PauseTiming();
    check(writer->connection.execute("UPDATE files SET indexed_at = indexed_at + 1 WHERE id = ?1", f.file_ids[0]),
          "write");
    state.ResumeTiming();
    auto hits = tarvo::search::semantic_file_search(f.store->connection, kModel, kDim, f.query, kTop, {},
                                                    std::nullopt);
    if (!hits || hits->size() != kTop || hits->front().file_id != f.expected.front()) {
      state.SkipWithError("the search after a write disagrees with the brute force");
      return;
    }
  }
}

// The first search after start: the copy is read from the store by readers
// opened for it. Searching four other stores first pushes this store's copy
// and readers out of the process, as a new start leaves them.
void BM_SemanticFileSearchFirstAfterStart100k(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<tarvo::store::Store> others;
  for (int n = 0; n < 4; ++n) {
    auto other = tarvo::store::open_store_at(f.scratch.path() / fmt::format("other-{}.db", n));
    check(other, "open another store");
    check(tarvo::store::migrate_store(*other), "migrate another store");
    others.push_back(std::move(*other));
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& other : others) {
      check(tarvo::search::semantic_file_search(other.connection, kModel, kDim, f.query, kTop, {}, std::nullopt),
            "search another store");
    }
    state.ResumeTiming();
    auto hits = tarvo::search::semantic_file_search(f.store->connection, kModel, kDim, f.query, kTop, {},
                                                    std::nullopt);
    if (!hits || hits->size() != kTop || hits->front().file_id != f.expected.front()) {
      state.SkipWithError("the first search disagrees with the brute force");
      return;
    }
  }
}

// The scan of the store that the in-memory copy replaces.
void BM_StoreScan100k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto hits = tarvo::search::scan_semantic_file_search(f.store->connection, kModel, kDim, f.query, kTop, {},
                                                         std::nullopt);
    std::vector<std::int64_t> ids;
    for (const auto& hit : hits.value_or(std::vector<tarvo::search::SemanticHit>{})) ids.push_back(hit.file_id);
    if (ids != f.expected) {
      state.SkipWithError("the store scan and the brute force disagree on the top ten");
      return;
    }
  }
}

// Reading every vector once at memory speed: the floor of any scan of them.
void BM_MemcpyBound100k(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<float> target(f.vectors.size());
  for (auto _ : state) {
    std::memcpy(target.data(), f.vectors.data(), f.vectors.size() * sizeof(float));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

void BM_BruteForceCosine100k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto top = f.brute_force();
    if (top != f.expected) {
      state.SkipWithError("the brute force changed its answer");
      return;
    }
    benchmark::DoNotOptimize(top);
  }
}

}  // namespace

BENCHMARK(BM_SemanticFileSearch100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_SemanticFileSearchAfterAWrite100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_SemanticFileSearchFirstAfterStart100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_StoreScan100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_MemcpyBound100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_BruteForceCosine100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio("semantic search over the memcpy bound", "BM_SemanticFileSearch100k", "BM_MemcpyBound100k", 3);
  return 0;
}
