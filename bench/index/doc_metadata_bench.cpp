// The document indexing pipeline over 64 text files against the stand-in
// backend on loopback (TLS 1.3, signed and journaled requests), whose
// classifier answers each request after 200 ms: with one request in flight
// and with eight, side by side in the same run. The figure to read is the
// ratio printed at the end: eight at a time should take at most a fifth of
// the wall time of one at a time, by the fastest run and by the median.
//
// The store, the files and the request journal live in the bench's own
// folder on the build folder's disk.

#include "account/http_transport.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "common/json/json_writer.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "platform/credentials/credentials.hpp"
#include "search/index_pipeline.hpp"
#include "store/migrate.hpp"
#include "tests/support/fake_backend.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 64;
constexpr auto kAnswerDelay = 200ms;
constexpr int kRepetitions = 3;
// At one request a file, the 200 ms waits alone come to 64 x 0.2 = 12.8 s one at a time and 8 x
// 0.2 = 1.6 s eight at a time, a ratio of 0.125. The bound of 0.2 leaves the rest for local work.
constexpr double kTargetRatio = 0.2;

// Members are destroyed in reverse order, so the store and the backend go before the folder. Keep
// dir first.
struct Environment {
  std::unique_ptr<bench::ScratchDir> dir;
  std::unique_ptr<testing::FakeBackend> backend;
  // Empty until make_files has entered all rows; from then on the pipeline reaches the store
  // through its lock.
  std::optional<common::PoisonMutex<store::Store>> store;
  search::IndexModelConfig config;
  // Built once and shared by all runs, so both concurrencies classify the same files.
  std::vector<search::DocMetaWorkItem> items;
  // Wall times in milliseconds by concurrency.
  std::map<std::size_t, std::vector<double>> wall_ms;
};

// A registered benchmark function takes only its State, so the environment reaches it through this
// pointer, which main sets before the runs and clears after them.
Environment* environment = nullptr;

// The metadata is serialised first and then placed as a string in the reply's text, so it is JSON
// inside JSON. Every file gets this same answer.
std::string legal_answer() {
  const nlohmann::json doc = {{"doc_type", "legal"},           {"file_extension", "txt"},
                              {"file_path", "lease.txt"},      {"is_in_project", false},
                              {"description", "A lease."},     {"topic_cluster", "lease docs"},
                              {"keywords", {"lease", "rent"}}, {"language", "en"}};
  const nlohmann::json part = {{"type", "output_text"}, {"text", common::write_json(doc)}};
  // json::array is spelled out because a brace list of one element can be taken for the element
  // itself.
  return common::write_json(nlohmann::json{
      {"id", "resp_bench"},
      {"output", nlohmann::json::array({{{"type", "message"}, {"content", nlohmann::json::array({part})}}})}});
}

void classify_files(benchmark::State& state) {
  const auto concurrency = static_cast<std::size_t>(state.range(0));
  Environment& env = *environment;
  for (auto _ : state) {
    // The pool stops at four contexts: concurrency 1 gets one, concurrency 8 gets four.
    auto pool = search::ContextPool::create(std::min<std::size_t>(concurrency, 4));
    if (!pool) {
      state.SkipWithError(pool.error().c_str());
      // SkipWithError only marks the run as failed; leaving the loop is up to this function.
      return;
    }
    std::atomic<bool> stop{false};
    std::optional<std::string> rejection;
    // Fresh for each run, so that the count checked below covers this run alone.
    search::DocMetaCounters counters{.model = env.config.model};
    // The pipeline gets a way to take the lock, not a held lock, so the store is not locked for
    // the whole run from here.
    const search::DocumentStoreLock lock = [&env] { return env.store->lock(); };
    const search::DocMetaWorkList work(env.items);
    // This clock starts after the pool is made, so the judged figure leaves that out, while the
    // library's own time includes it.
    const auto started = Clock::now();
    auto ran = search::run_index_pipeline(work, concurrency, **pool, stop, env.config, lock, counters, rejection,
                                          {});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // A run can return normally and still carry a rejection or fall short. Without the count
    // check, a run that classified 63 of 64 files would pass as a faster one.
    std::optional<std::string> failure;
    if (!ran) {
      failure = ran.error().message();
    } else if (rejection) {
      failure = *rejection;
    } else if (counters.classified != kFiles) {
      failure = fmt::format("{} of {} files classified", counters.classified, kFiles);
    }
    if (failure) {
      state.SkipWithError(failure->c_str());
      return;
    }
    env.wall_ms[concurrency].push_back(ms);
  }
}

// The arguments 1 and 8 are the keys judge_ratio looks up, so change them together. Real time is
// used because the runs mostly wait for answers, which CPU time would not show.
BENCHMARK(classify_files)->Arg(1)->Arg(8)->Apply([](benchmark::internal::Benchmark* b) {
  bench::single_runs(b, kRepetitions)->UseRealTime();
});

bool fail(const std::string& what) {
  std::fprintf(stderr, "doc_metadata_bench: %s\n", what.c_str());
  return false;
}

// Writes each file and enters its rows directly, then builds the matching work item. The id, path
// and size are the same in all three places.
bool make_files(Environment& env) {
  const std::filesystem::path root = env.dir->path() / "root";
  std::filesystem::create_directories(root);
  auto opened = store::open_store_at(env.dir->path() / "tarvo.db");
  if (!opened || !store::migrate_store(*opened)) return fail("the bench's store could not be made");
  if (!opened->connection.execute_batch(fmt::format("INSERT INTO workspaces(id,name,created_at) VALUES(1,'W',1);"
                                                    "INSERT INTO roots(id,workspace_id,path,added_at) VALUES(1,1,'{}',1);",
                                                    root.string()))) {
    return fail("the bench's workspace could not be made");
  }
  for (std::size_t n = 1; n <= kFiles; ++n) {
    const std::filesystem::path path = root / fmt::format("lease-{:02}.txt", n);
    // The number in the text makes each file's body, and so the input of its source hash,
    // different.
    const std::string body =
        fmt::format("Lease {}: the tenant rents flat {} from the landlord for twelve months from May.", n, n);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // disk_snapshot looks at it.
    std::ofstream(path, std::ios::binary) << body;
    const auto id = static_cast<std::int64_t>(n);
    const auto size = static_cast<std::int64_t>(body.size());
    if (!opened->connection.execute(
            "INSERT INTO files(id,root_id,path,ext,size,mtime,indexed_at) VALUES(?1,1,?2,'txt',?3,1,1)", id,
            path.string(), size) ||
        !opened->connection.execute("INSERT INTO files_ext(file_id,body,path) VALUES(?1,?2,?3)", id, body,
                                    path.string())) {
      return fail("the bench's files could not be indexed");
    }
    env.items.push_back(search::DocMetaWorkItem{
        .snapshot = search::disk_snapshot(path),
        .relative_path = path.filename().string(),
        .extension = "txt",
        .path = path.string(),
        .root_path = root.string(),
        .metadata_key = fmt::format("bench-{}", n),
        .source_hash = search::document_source_hash(body, path.string(), root.string(), std::nullopt, size, 1),
        .file_id = id,
        .nested = false,
    });
  }
  // Moved in last: until here one thread fills the store and needs no lock.
  env.store.emplace(std::move(*opened));
  return true;
}

bool set_up(Environment& env) {
  env.dir = std::make_unique<bench::ScratchDir>(TARVO_BENCH_SCRATCH_DIR, "doc-metadata-bench-");
  // The journal of paid requests and the session stay in the bench's folder.
  ::setenv("XDG_DATA_HOME", (env.dir->path() / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (env.dir->path() / "state").c_str(), 1);
  auto started = testing::FakeBackend::start();
  if (!started) return fail("stand-in backend: " + started.error());
  env.backend = std::move(*started);
  env.backend->set_answer("POST", "/responses", {.body = legal_answer(), .delay = kAnswerDelay});
  account::set_test_transport(account::TestTransport{env.backend->connect_to(), env.backend->ca_file().string()});
  platform::set_credential_store(platform::make_file_credential_store(env.dir->path() / "credentials"));
  const auto account = env.backend->account();
  if (auto signed_in = account::sign_in(account.email, account.password, std::nullopt); !signed_in) {
    return fail("sign-in: " + signed_in.error());
  }
  auto config = search::doc_meta_model_config();
  if (!config) return fail("model configuration: " + config.error());
  env.config = std::move(*config);
  return make_files(env);
}

// Sorts its own copy, so the recorded order stays. Three values give the middle one, an even count
// the upper of the two middle ones; the list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void judge_ratio(const Environment& env) {
  const auto one = env.wall_ms.find(1);
  const auto eight = env.wall_ms.find(8);
  // A benchmark filter or a failed run can leave a concurrency without times; this check keeps the
  // minimum, median and division below from running on nothing.
  if (one == env.wall_ms.end() || eight == env.wall_ms.end() || one->second.empty() || eight->second.empty()) {
    bench::judge_unmeasured("concurrency 8 / concurrency 1 wall time", "a concurrency did not run");
    return;
  }
  bench::judge_at_most("concurrency 8 / concurrency 1 wall time, min",
                       bench::minimum(eight->second) / bench::minimum(one->second), kTargetRatio);
  bench::judge_at_most("concurrency 8 / concurrency 1 wall time, median",
                       median(eight->second) / median(one->second), kTargetRatio);
}

}  // namespace

int main(int argc, char** argv) {
  Environment env;
  if (!set_up(env)) return 1;
  environment = &env;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  judge_ratio(env);
  benchmark::Shutdown();
  environment = nullptr;
  // Closes the store while its folder still exists; the transport is reset next, before env and
  // its backend are destroyed on return.
  env.store.reset();
  account::set_test_transport(std::nullopt);
  platform::set_credential_store(nullptr);
  return tarvo::bench::verdict_exit_code();
}
