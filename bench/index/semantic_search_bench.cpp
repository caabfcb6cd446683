// Semantic search over 100,000 described files with 512-value embeddings,
// k = 10, beside a brute-force cosine and partial sort over the same vectors
// held in memory, in the same run: the search on its in-memory copy, the
// first search after another connection committed a change of one file's
// row, of 100 files' rows and of 100 files' vectors (the copy reads those
// files again), the first search after
// start, the scan of the store it replaces, the bound of reading the vectors
// once at memory speed, and NumPy with OpenBLAS scoring the same vectors in
// memory (python3-numpy). All must give the same ten files; a figure that
// misses, or a side whose answer differs, fails the run. After the
// desktop's start through its own commands, signed in to the stand-in
// backend on loopback: the first search as a question makes it beside one
// on a copy read before, and the first `ask` beside a later one, which must
// cite the same files.

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "account/http_transport.hpp"
#include "account/sign_in.hpp"
#include "bench/index/desktop_commands.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "common/crypto/sha256.hpp"
#include "desktop/commands/account/account_commands.hpp"
#include "desktop/commands/workspace/search_commands.hpp"
#include "platform/credentials/credentials.hpp"
#include "search/semantic/embedding_config.hpp"
#include "search/semantic/embedding_store.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/process_home.hpp"

namespace {

constexpr std::size_t kFiles = 100'000;
constexpr std::uint32_t kDim = 512;
constexpr std::size_t kTop = 10;
// A managed model's name, as an account's configuration gives it.
constexpr std::string_view kModel = "tarvo-embedding-00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "tarvo_semantic_search_bench: %s\n", what.c_str());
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

// The first search after a write of another connection to `files` of the
// files (their `files` rows, or their vectors written again), which makes
// the in-memory copy old.
void search_after_writes(benchmark::State& state, std::size_t files, bool vectors) {
  Fixture& f = fixture();
  auto writer = tarvo::store::open_store_at(f.scratch.path() / "tarvo.db");
  check(writer, "open a second connection");
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto group = tarvo::store::ImmediateTransaction::begin(writer->connection);
      check(group, "begin the write");
      for (std::size_t n = 0; n < files; ++n) {
        const std::size_t row = n * 997 % kFiles;
        if (vectors) {
          auto hash = writer->connection.prepare("SELECT body_hash FROM file_embeddings WHERE file_id = ?1");
          check(hash, "read a hash");
          check(hash->bind_all(f.file_ids[row]), "bind");
          check(hash->step_row(), "read a hash");
          const std::string body_hash = hash->column_text(0).value_or("");
          const std::vector<float> vector(f.vectors.begin() + static_cast<std::ptrdiff_t>(row * kDim),
                                          f.vectors.begin() + static_cast<std::ptrdiff_t>((row + 1) * kDim));
          check(tarvo::search::insert_file_embedding(writer->connection, f.file_ids[row], kModel, kDim, body_hash,
                                                     vector),
                "write a vector");
        } else {
          check(writer->connection.execute("UPDATE files SET indexed_at = indexed_at + 1 WHERE id = ?1",
                                           f.file_ids[row]),
                "write");
        }
      }
      check(group->commit(), "commit the write");
    }
    state.ResumeTiming();
    auto hits = tarvo::search::semantic_file_search(f.store->connection, kModel, kDim, f.query, kTop, {},
                                                    std::nullopt);
    if (!hits || hits->size() != kTop || hits->front().file_id != f.expected.front()) {
      state.SkipWithError("the search after a write disagrees with the brute force");
      return;
    }
  }
}

void BM_SemanticFileSearchAfterAWrite100k(benchmark::State& state) { search_after_writes(state, 1, false); }

void BM_SemanticFileSearchAfterAWriteOf100Files100k(benchmark::State& state) {
  search_after_writes(state, 100, false);
}

void BM_SemanticFileSearchAfter100VectorsWritten100k(benchmark::State& state) {
  search_after_writes(state, 100, true);
}

// Searching four other stores pushes this store's copy and readers out of
// the process, as a new start leaves them.
class OtherStores {
 public:
  OtherStores() {
    Fixture& f = fixture();
    for (int n = 0; n < 4; ++n) {
      auto other = tarvo::store::open_store_at(f.scratch.path() / fmt::format("other-{}.db", n));
      check(other, "open another store");
      check(tarvo::store::migrate_store(*other), "migrate another store");
      others_.push_back(std::move(*other));
    }
  }
  void push_the_copy_out() {
    Fixture& f = fixture();
    for (auto& other : others_) {
      check(tarvo::search::semantic_file_search(other.connection, kModel, kDim, f.query, kTop, {}, std::nullopt),
            "search another store");
    }
  }

 private:
  std::vector<tarvo::store::Store> others_;
};

// A search with nothing read before it: the copy is read from the store by
// readers opened for it, as the program does after start on a thread of its
// own.
void BM_SemanticFileSearchFirstAfterStart100k(benchmark::State& state) {
  Fixture& f = fixture();
  OtherStores others;
  for (auto _ : state) {
    state.PauseTiming();
    others.push_the_copy_out();
    state.ResumeTiming();
    auto hits = tarvo::search::semantic_file_search(f.store->connection, kModel, kDim, f.query, kTop, {},
                                                    std::nullopt);
    if (!hits || hits->size() != kTop || hits->front().file_id != f.expected.front()) {
      state.SkipWithError("the first search disagrees with the brute force");
      return;
    }
  }
}

// ---- through the desktop's `ask`

constexpr std::string_view kQuestion = "Which reports cover the budget work of the team?";
constexpr auto kPatience = std::chrono::seconds(120);

// Signed in to the stand-in backend, which embeds the question; the session
// is kept in the bench's own folder, never in the user's keyring.
class SignedIn {
 public:
  SignedIn() {
    tarvo::testing::FakeBackendOptions options;
    options.keep_alive = true;
    // The account embeds with the model and length the store's vectors have.
    options.account.client_config["embedding_model"] = kModel;
    options.account.client_config["embedding_dimensions"] = kDim;
    auto started = tarvo::testing::FakeBackend::start(std::move(options));
    if (!started) {
      failure_ = "stand-in backend: " + started.error();
      return;
    }
    backend_ = std::move(*started);
    tarvo::account::set_test_transport(
        tarvo::account::TestTransport{backend_->connect_to(), backend_->ca_file().string()});
    tarvo::platform::set_credential_store(tarvo::platform::make_file_credential_store(fixture().scratch.path() / "credentials"));
    const auto account = backend_->account();
    if (auto signed_in = tarvo::account::sign_in(account.email, account.password, std::nullopt); !signed_in) {
      failure_ = "sign-in: " + signed_in.error();
      return;
    }
    auto config = tarvo::search::embedding_model_config();
    if (!config) {
      failure_ = "embedding model: " + config.error();
    } else if (config->model != kModel || config->dimensions != kDim) {
      failure_ = fmt::format("the account embeds with {} ({}), the store holds {} ({})", config->model,
                             config->dimensions, kModel, kDim);
    }
  }
  SignedIn(const SignedIn&) = delete;
  SignedIn& operator=(const SignedIn&) = delete;
  ~SignedIn() {
    tarvo::account::set_test_transport(std::nullopt);
    tarvo::platform::set_credential_store(nullptr);
  }

  // Why the desktop cannot ask; empty when it can.
  const std::string& failure() const { return failure_; }

 private:
  std::unique_ptr<tarvo::testing::FakeBackend> backend_;
  std::string failure_;
};

SignedIn& signed_in() {
  static SignedIn made;
  return made;
}

// The desktop's search and account commands over the fixture's store.
tarvo::desktop::CommandBodies desktop_bodies() {
  tarvo::desktop::CommandBodies bodies;
  tarvo::desktop::register_search_commands(bodies);
  tarvo::desktop::register_account_commands(bodies);
  return bodies;
}

// How long after start the question comes.
enum class Asked {
  // At once, while the read of the vectors that the verified status began
  // may still be under way.
  RightAfterStart,
  // Once that read has ended.
  AfterTheRead,
};

// The program over the fixture's store, started: its windows have asked for
// the account's status, as they do when they load.
std::unique_ptr<tarvo::bench::DesktopCommands> started_desktop(benchmark::State& state, Asked asked) {
  const auto start = std::chrono::steady_clock::now();
  auto desktop =
      std::make_unique<tarvo::bench::DesktopCommands>(fixture().scratch.path() / "tarvo.db", desktop_bodies());
  const auto status = desktop->call("account_status", nlohmann::json::object(), kPatience);
  if (!status || !status->ok) return nullptr;
  if (asked == Asked::AfterTheRead) {
    desktop->wait_for_vector_read();
    state.counters["read_after_start_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  return desktop;
}

// The cited file ids of a semantic answer; none when the question failed or
// was answered otherwise.
std::optional<std::vector<std::int64_t>> ask(tarvo::bench::DesktopCommands& desktop) {
  const auto reply = desktop.call("ask", {{"question", kQuestion}}, kPatience);
  if (!reply || !reply->ok) return std::nullopt;
  const nlohmann::json answer = nlohmann::json::parse(reply->json);
  if (answer.value("mode", "") != "Semantic" || answer["citations"].empty()) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& cited : answer["citations"]) ids.push_back(cited.at("file_id").get<std::int64_t>());
  return ids;
}

// What every question cites, asked once of a desktop of its own.
const std::vector<std::int64_t>& cited_files() {
  static const std::vector<std::int64_t> cited = [] {
    tarvo::bench::DesktopCommands desktop(fixture().scratch.path() / "tarvo.db", desktop_bodies());
    return ask(desktop).value_or(std::vector<std::int64_t>{});
  }();
  return cited;
}

// Whether the desktop can ask; the benchmark is skipped with the reason when not.
bool can_ask(benchmark::State& state) {
  if (!signed_in().failure().empty()) {
    state.SkipWithError(signed_in().failure().c_str());
    return false;
  }
  if (cited_files().empty()) {
    state.SkipWithError("the desktop's question got no semantic answer");
    return false;
  }
  return true;
}

// The search a question makes, on a connection of its own as the question
// opens one, first after the program's start: the process holds no copy of
// the vectors (pushed out as a new start leaves it), the program starts, its
// windows ask for the account's status, and the search comes at once, the
// read of the vectors that the status began still under way. Beside the
// search on a copy read before (BM_SemanticFileSearch100k); the question's
// own embedding refresh, which scans every description, would hide a slow
// search.
void BM_SemanticFileSearchFirstAfterDesktopStart100k(benchmark::State& state) {
  Fixture& f = fixture();
  if (!can_ask(state)) return;
  OtherStores others;
  others.push_the_copy_out();
  auto desktop = started_desktop(state, Asked::RightAfterStart);
  if (!desktop) {
    state.SkipWithError("the account's status failed");
    return;
  }
  auto question = tarvo::store::repo_open_connection(f.scratch.path() / "tarvo.db", false);
  check(question, "open the question's connection");
  for (auto _ : state) {
    auto hits = tarvo::search::semantic_file_search(question->connection, kModel, kDim, f.query, kTop, {},
                                                    std::nullopt);
    std::vector<std::int64_t> ids;
    for (const auto& hit : hits.value_or(std::vector<tarvo::search::SemanticHit>{})) ids.push_back(hit.file_id);
    if (ids != f.expected) {
      state.SkipWithError("the first search after the desktop's start disagrees with the brute force");
      return;
    }
  }
}

// The first question after start: the process holds no copy of the vectors
// (pushed out as a new start leaves it), the program starts, and the user
// asks at once, the read of the vectors still under way.
void BM_AskFirstAfterStart100k(benchmark::State& state) {
  fixture();
  if (!can_ask(state)) return;
  OtherStores others;
  others.push_the_copy_out();
  auto desktop = started_desktop(state, Asked::RightAfterStart);
  if (!desktop) {
    state.SkipWithError("the account's status failed");
    return;
  }
  for (auto _ : state) {
    if (ask(*desktop) != cited_files()) {
      state.SkipWithError("the first question after start cites other files");
      return;
    }
  }
}

// A later question of the same program.
void BM_AskLater100k(benchmark::State& state) {
  fixture();
  if (!can_ask(state)) return;
  auto desktop = started_desktop(state, Asked::AfterTheRead);
  if (!desktop) {
    state.SkipWithError("the account's status failed");
    return;
  }
  if (ask(*desktop) != cited_files()) {
    state.SkipWithError("the first question cites other files");
    return;
  }
  for (auto _ : state) {
    if (ask(*desktop) != cited_files()) {
      state.SkipWithError("a later question cites other files");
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

// Reading every vector once at memory speed, writing nothing, as the
// search does: the floor of any scan of them. With the same 256-bit loads
// the search's kernel uses, and as it does from four places far apart at
// once (four streams keep more of the memory's bandwidth busy than one);
// a slower pass would be no floor at all.
__attribute__((target("avx2"))) std::uint64_t fold_avx2(const float* values, std::size_t count) {
  constexpr std::size_t kStreams = 4;
  constexpr std::size_t kStep = 16;  // floats per stream per round: two loads
  const std::size_t share = count / kStreams / kStep * kStep;
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  const float* p0 = values;
  const float* p1 = values + share;
  const float* p2 = values + 2 * share;
  const float* p3 = values + 3 * share;
  for (std::size_t i = 0; i < share; i += kStep) {
    a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + i)));
    b = _mm256_xor_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + i)));
    c = _mm256_xor_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + i)));
    d = _mm256_xor_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p3 + i)));
    a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + i + 8)));
    b = _mm256_xor_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + i + 8)));
    c = _mm256_xor_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + i + 8)));
    d = _mm256_xor_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p3 + i + 8)));
  }
  const __m256i all = _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
  std::uint64_t folded = static_cast<std::uint64_t>(_mm256_extract_epi64(all, 0) ^ _mm256_extract_epi64(all, 1) ^
                                                    _mm256_extract_epi64(all, 2) ^ _mm256_extract_epi64(all, 3));
  for (std::size_t i = kStreams * share; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    folded ^= bits;
  }
  return folded;
}

std::uint64_t fold_plain(const float* values, std::size_t count) {
  std::uint64_t a = 0, b = 0;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    std::uint64_t x, y;
    std::memcpy(&x, values + i, sizeof x);
    std::memcpy(&y, values + i + 2, sizeof y);
    a ^= x;
    b ^= y;
  }
  for (; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    a ^= bits;
  }
  return a ^ b;
}

void BM_ReadBound100k(benchmark::State& state) {
  Fixture& f = fixture();
  const bool wide = __builtin_cpu_supports("avx2");
  for (auto _ : state) {
    const std::uint64_t folded =
        wide ? fold_avx2(f.vectors.data(), f.vectors.size()) : fold_plain(f.vectors.data(), f.vectors.size());
    benchmark::DoNotOptimize(folded);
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

// NumPy with OpenBLAS over the same vectors in memory, norms computed once
// beforehand as the copy keeps its sums of squares: the milliseconds of the
// median query of 7, or none when NumPy is missing or its top ten differs.
std::optional<double> numpy_search_ms() {
  Fixture& f = fixture();
  const std::filesystem::path vectors = f.scratch.path() / "vectors.f32";
  const std::filesystem::path query = f.scratch.path() / "query.f32";
  const std::filesystem::path ids = f.scratch.path() / "top.txt";
  const auto write = [](const std::filesystem::path& path, const std::vector<float>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(values.data(), sizeof(float), values.size(), file) != values.size()) {
      fail("cannot write " + path.string());
    }
    std::fclose(file);
  };
  write(vectors, f.vectors);
  write(query, f.query);
  const std::string script = fmt::format(
      "import sys, time, numpy as np\n"
      "m = np.fromfile('{}', dtype=np.float32).reshape(-1, {})\n"
      "q = np.fromfile('{}', dtype=np.float32)\n"
      "norms = np.sqrt(np.einsum('ij,ij->i', m, m))\n"
      "times = []\n"
      "for _ in range(7):\n"
      "    start = time.perf_counter()\n"
      "    scores = (m @ q) / (norms * np.sqrt(q @ q))\n"
      "    top = np.argpartition(-scores, {})[:{}]\n"
      "    top = top[np.lexsort((top, -scores[top]))]\n"
      "    times.append(time.perf_counter() - start)\n"
      "open('{}', 'w').write(' '.join(str(i) for i in top))\n"
      "print(sorted(times)[3] * 1000)\n",
      vectors.string(), kDim, query.string(), kTop, kTop, ids.string());
  // Debian's interpreter, which python3-numpy installs into.
  const std::string command = "/usr/bin/python3 -c \"" + script + "\"";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  double ms = 0;
  const bool read = std::fscanf(pipe, "%lf", &ms) == 1;
  if (pclose(pipe) != 0 || !read) return std::nullopt;
  std::FILE* top = std::fopen(ids.c_str(), "r");
  if (top == nullptr) return std::nullopt;
  std::vector<std::int64_t> rows;
  long long row = 0;
  while (std::fscanf(top, "%lld", &row) == 1) rows.push_back(f.file_ids[static_cast<std::size_t>(row)]);
  std::fclose(top);
  std::filesystem::remove(vectors);
  std::filesystem::remove(query);
  std::filesystem::remove(ids);
  if (rows != f.expected) return std::nullopt;
  return ms;
}

}  // namespace

BENCHMARK(BM_SemanticFileSearch100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_SemanticFileSearchAfterAWrite100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_SemanticFileSearchAfterAWriteOf100Files100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_SemanticFileSearchAfter100VectorsWritten100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_SemanticFileSearchFirstAfterStart100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_SemanticFileSearchFirstAfterDesktopStart100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_AskFirstAfterStart100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_AskLater100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_StoreScan100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_ReadBound100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});
BENCHMARK(BM_BruteForceCosine100k)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 7)->UseRealTime();
});

int main(int argc, char** argv) {
  // The program's folders (the request journal of the questions) in the
  // bench's own, made before any thread starts.
  const tarvo::testing::PrivateHome home;
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // The two sides of the first-search figures, in milliseconds, beside their ratios.
  for (const auto& [ours, base] : {std::pair{"BM_SemanticFileSearchFirstAfterDesktopStart100k", "BM_SemanticFileSearch100k"},
                                   std::pair{"BM_SemanticFileSearchFirstAfterStart100k", "BM_SemanticFileSearch100k"},
                                   std::pair{"BM_AskFirstAfterStart100k", "BM_AskLater100k"}}) {
    if (times.why_not_run(ours).empty() && times.why_not_run(base).empty()) {
      std::printf("%s: median %.2f ms beside %s: median %.2f ms\n", ours, times.median_ms(ours), base,
                  times.median_ms(base));
    }
  }
  times.judge_ratio("the first search after the desktop's start over a later one",
                    "BM_SemanticFileSearchFirstAfterDesktopStart100k", "BM_SemanticFileSearch100k", 1.5);
  times.judge_ratio("the first question after start over a later one, through the desktop's ask",
                    "BM_AskFirstAfterStart100k", "BM_AskLater100k", 1.5);
  times.judge_ratio("semantic search over the read bound", "BM_SemanticFileSearch100k", "BM_ReadBound100k", 3);
  times.judge_ratio("semantic search right after a committed write of 100 files over one before it",
                    "BM_SemanticFileSearchAfterAWriteOf100Files100k", "BM_SemanticFileSearch100k", 1.5);
  times.judge_ratio("semantic search right after 100 vectors were written again over one before it",
                    "BM_SemanticFileSearchAfter100VectorsWritten100k", "BM_SemanticFileSearch100k", 1.5);
  const std::string figure = "semantic search over NumPy with OpenBLAS";
  if (const std::string why = times.why_not_run("BM_SemanticFileSearch100k"); !why.empty()) {
    tarvo::bench::judge_unmeasured(figure, why);
  } else if (const auto numpy = numpy_search_ms()) {
    tarvo::bench::judge_at_most(figure, times.median_ms("BM_SemanticFileSearch100k") / *numpy, 2);
  } else {
    tarvo::bench::judge_unmeasured(figure, "NumPy did not run or its top ten differs (python3-numpy)");
  }
  return tarvo::bench::verdict_exit_code();
}
