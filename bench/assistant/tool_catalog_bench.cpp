// The tool catalogue as a turn gets it: its own copy of the 39 entries
// (texts, schemas and request forms are made once per process, so the first
// turn pays for them and no later one does) with the turn's handlers, and
// then either each entry written in its request form, the strict schema
// included, or the offer of a turn without a route list (the preloaded
// tools and load_tools). The median is the figure to read; the first build
// is measured on its own, before the others.

#include <benchmark/benchmark.h>

#include "bench/support/verdict.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/offer/tool_offer.hpp"

namespace {

constexpr const char* kOwnerKey = "chat-0123456789abcdef0123-1";

void BM_FirstCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<tarvo::assistant::ToolDefinition> tools = tarvo::assistant::tool_catalog_build(kOwnerKey);
    benchmark::DoNotOptimize(tools.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}

void BM_CatalogueWithRequestForms(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<tarvo::assistant::ToolDefinition> tools = tarvo::assistant::tool_catalog_build(kOwnerKey);
    std::vector<nlohmann::json> forms;
    forms.reserve(tools.size());
    for (const auto& tool : tools) forms.push_back(tarvo::assistant::tool_definitions_json(tool));
    benchmark::DoNotOptimize(forms.data());
    benchmark::ClobberMemory();
  }
}

void BM_CatalogueAndFirstOffer(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<tarvo::assistant::ToolDefinition> tools = tarvo::assistant::tool_catalog_build(kOwnerKey);
    std::vector<nlohmann::json> offered = tarvo::assistant::load_tools_definition(tools, std::nullopt);
    benchmark::DoNotOptimize(offered.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

// One iteration: only the process's first build makes the texts and schemas.
BENCHMARK(BM_FirstCatalogue)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogueWithRequestForms)->Repetitions(9)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogueAndFirstOffer)->Repetitions(9)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_kept_at_most("catalogue with its request forms, median", "BM_CatalogueWithRequestForms", {}, 0.5, " ms");
  return tarvo::bench::verdict_exit_code();
}
