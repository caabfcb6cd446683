// The tool catalogue as a turn makes it: the 39 entries built afresh (texts,
// schemas, handlers) and each written in its request form, the strict schema
// included. Built per turn rather than cached, so this is the fixed cost of
// the catalogue in every turn; the median is the figure to read.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/chat/catalogue/tool_offer.hpp"

namespace {

void BM_CatalogueWithRequestForms(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<tarvo::assistant::ToolDefinition> tools =
        tarvo::assistant::tool_catalog_build("chat-0123456789abcdef0123-1");
    std::vector<nlohmann::json> forms;
    forms.reserve(tools.size());
    for (const auto& tool : tools) forms.push_back(tarvo::assistant::tool_definitions_json(tool));
    benchmark::DoNotOptimize(forms.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_CatalogueWithRequestForms)->Repetitions(9)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
