// The answer presenter as a streamed answer drives it: a 40 KB answer
// envelope (parts with Markdown, escapes and references, and a visual
// member) arriving in 4-byte deltas. Every delta re-reads the whole answer
// so far, so the late deltas are the slow ones; the figure to read is the
// 99th percentile of one delta's time (p99_ms), which should stay under 2 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "assistant/answer/answer_presenter.hpp"
#include "assistant/tests/answer/plain_answer_renderer.hpp"
#include "bench/assistant/answer_envelope.hpp"
#include "bench/support/verdict.hpp"

namespace {

constexpr std::size_t kDeltaBytes = 4;

void BM_PresentAnswerIn4ByteDeltas(benchmark::State& state) {
  const tarvo::assistant::testing::PlainAnswerRenderer renderer;
  const std::string envelope = tarvo::bench::answer_envelope();
  std::vector<double> delta_ms;
  delta_ms.reserve(envelope.size() / kDeltaBytes + 1);
  std::size_t shown = 0;
  for (auto _ : state) {
    delta_ms.clear();
    tarvo::assistant::AnswerPresenter presenter(renderer);
    for (std::size_t at = 0; at < envelope.size(); at += kDeltaBytes) {
      const auto start = std::chrono::steady_clock::now();
      std::string text = tarvo::assistant::present_structured_answer(
          presenter, std::string_view(envelope).substr(at, kDeltaBytes));
      delta_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      benchmark::DoNotOptimize(text.data());
    }
    shown = presenter.presented.size();
  }
  std::sort(delta_ms.begin(), delta_ms.end());
  state.counters["deltas"] = static_cast<double>(delta_ms.size());
  state.counters["shown_bytes"] = static_cast<double>(shown);
  state.counters["p50_ms"] = delta_ms[delta_ms.size() / 2];
  state.counters["p99_ms"] = delta_ms[delta_ms.size() * 99 / 100];
  state.counters["max_ms"] = delta_ms.back();
}

}  // namespace

BENCHMARK(BM_PresentAnswerIn4ByteDeltas)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_kept_at_most("p99 of one 4-byte delta", "BM_PresentAnswerIn4ByteDeltas", "p99_ms", 2, " ms");
  times.judge_ratio("nine 200 ms calls on the workers over three in a row", "BM_NineCallsOnTheWorkers", "BM_ThreeCallsInARow", 2);
  return tarvo::bench::verdict_exit_code();
}
