// The capability route of a long chat message: every keyword table and
// pattern of the route runs over it, several times per turn and before the
// first model request, so its cost is paid on every turn. The message mixes
// English and Chinese clauses (about 2 KB); the median is the figure to read.

#include <benchmark/benchmark.h>

#include "bench/support/verdict.hpp"

#include <string>
#include <vector>

#include "assistant/routing/capability_route.hpp"
#include "memory/conversations/message_record.hpp"

namespace {

std::string mixed_message() {
  const std::string clauses[] = {
      "Please open the quarterly report in my downloads folder, ",
      "然后帮我查看今天的邮件和日历，",
      "compare it with the latest market news about the company; ",
      "不要使用浏览器，但是可以搜索网页。",
      "Then write a Word document summarising the findings, ",
      "并且用Chrome打开官网看一下最新发布的产品版本。",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < 2048; ++i) text += clauses[i % std::size(clauses)];
  return text;
}

void BM_RouteOfMixedMessage(benchmark::State& state) {
  const std::string text = mixed_message();
  const std::vector<tarvo::memory::Message> history(1, tarvo::memory::Message{
                                                           .role = tarvo::memory::MessageRole::kAssistant,
                                                           .tool_calls = R"([{"name":"browser"}])"});
  for (auto _ : state) {
    auto route = tarvo::assistant::route_chat_capability(text, history);
    benchmark::DoNotOptimize(route);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_RouteOfMixedMessage)->Repetitions(9)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_kept_at_most("one route of the mixed message, median", "BM_RouteOfMixedMessage", {}, 1, " ms");
  return tarvo::bench::verdict_exit_code();
}
