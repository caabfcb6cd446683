// create_presentation of a 30-page compact deck to a new path, through the
// executor the chat calls (expansion, deck resolution, three draft upserts,
// image checks, validation and text fit, the write, the re-index, the audit
// row and the review it returns), beside writing the package of the same
// expanded deck and one plain file write. The tool should stay within 1.3
// times the bare write. Same run, min and median of 5.

#include "assistant/chat/executors/presentation/create_presentation_executor.hpp"
#include "assistant/chat/ppt_resume/compact_expansion.hpp"
#include "assistant/presentation/pptx_package.hpp"
#include "bench/noise_photo.hpp"
#include "bench/verdict.hpp"
#include "bench/run_statistics.hpp"
#include "bench/scratch_dir.hpp"
#include "store/migrate.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr int kPages = 30;
constexpr int kPhotos = 10;  // every third page shows one

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::bench::ScratchDir;

ScratchDir& scratch() {
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-tool-bench-");
  return dir;
}

const json& compact_deck() {
  static const json deck = [] {
    for (int i = 0; i < kPhotos; ++i) {
      std::ofstream(scratch().path() / ("photo" + std::to_string(i) + ".jpg"), std::ios::binary)
          << tarvo::bench::noise_photo(1200, 880, static_cast<std::uint32_t>(i));
    }
    json pages = json::array();
    for (int p = 0; p < kPages; ++p) {
      json page = {{"heading", "Finding " + std::to_string(p + 1)},
                   {"body", "What the survey of page " + std::to_string(p + 1) + " showed, in one sentence."},
                   {"notes", "Speaker notes for page " + std::to_string(p + 1)},
                   {"sources", json::array({"https://example.com/survey"})}};
      if (p % 3 == 0) page["image"] = (scratch().path() / ("photo" + std::to_string(p / 3) + ".jpg")).string();
      pages.push_back(std::move(page));
    }
    return json{{"title", "Survey"}, {"pages", std::move(pages)}};
  }();
  return deck;
}

std::optional<tarvo::store::Store>& store() {
  static std::optional<tarvo::store::Store> opened = []() -> std::optional<tarvo::store::Store> {
    auto store = tarvo::store::open_store_at(scratch().path() / "tarvo.db");
    if (!store || !tarvo::store::migrate_store(*store)) return std::nullopt;
    if (!store->connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Bench', 0)") ||
        !store->connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                   fs::canonical(scratch().path()).string())) {
      return std::nullopt;
    }
    return std::move(*store);
  }();
  return opened;
}

void BM_PackageWriteAndFileWrite(benchmark::State& state) {
  static int round = 0;  // every repetition writes new files
  for (auto _ : state) {
    auto expanded = tarvo::assistant::expand_compact_presentation(compact_deck());
    if (!expanded) {
      state.SkipWithError(expanded.error().c_str());
      break;
    }
    auto deck = tarvo::assistant::deserialize_presentation_slides(*expanded);
    if (!deck) {
      state.SkipWithError(deck.error().c_str());
      break;
    }
    auto bytes = tarvo::assistant::pptx_package_write(*deck);
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    std::ofstream(scratch().path() / ("plain-" + std::to_string(++round) + ".pptx"), std::ios::binary) << *bytes;
  }
}

void BM_CreatePresentation(benchmark::State& state) {
  if (!store()) {
    state.SkipWithError("store");
    return;
  }
  static int round = 0;  // every repetition writes new files
  for (auto _ : state) {
    const fs::path path = fs::canonical(scratch().path()) / ("tool-" + std::to_string(++round) + ".pptx");
    auto result = tarvo::assistant::run_create_presentation(
        store()->connection, {{"path", path.string()}, {"presentation", compact_deck()}});
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    if (!(*result)["incremental_edit_available"].get<bool>() || !(*result)["indexed"].get<bool>()) {
      state.SkipWithError("draft or index missing");
      break;
    }
  }
}

void five_runs(benchmark::internal::Benchmark* bench) { tarvo::bench::single_runs(bench, 5)->UseRealTime(); }

BENCHMARK(BM_PackageWriteAndFileWrite)->Apply(five_runs);
BENCHMARK(BM_CreatePresentation)->Apply(five_runs);

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio("create_presentation over package write and file write", "BM_CreatePresentation", "BM_PackageWriteAndFileWrite", 1.3);
  return 0;
}
