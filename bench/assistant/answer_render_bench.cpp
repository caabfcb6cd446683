// The program's answer renderer behind the answer presenter: a 40 KB answer
// envelope arriving in 4-byte deltas, side by side with one rendering of the
// whole envelope. Every delta lays out the answer so far, so a delta costs
// about as much as a rendering of the text received; the figures to read are
// p99_ms of one delta against render_median_ms of one whole rendering
// (p99_over_render at most 2) and p99_ms under 2 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "assistant/answer/answer_presenter.hpp"
#include "bench/assistant/answer_envelope.hpp"
#include "bench/support/verdict.hpp"

namespace {

constexpr std::size_t kDeltaBytes = 4;
constexpr int kRenderings = 50;

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times of one whole rendering of `envelope`, sorted.
std::vector<double> render_times(const std::string& envelope) {
  std::vector<double> times;
  for (int n = 0; n < kRenderings; ++n) {
    const auto start = Clock::now();
    auto rendered = tarvo::assistant::render_structured_answer(envelope);
    times.push_back(elapsed_ms(start));
    if (!rendered) std::abort();  // the envelope must render for the figures to mean anything
    benchmark::DoNotOptimize(rendered->text.data());
  }
  std::sort(times.begin(), times.end());
  return times;
}

void BM_RenderWholeAnswer(benchmark::State& state) {
  const std::string envelope = tarvo::bench::answer_envelope();
  std::vector<double> times;
  for (auto _ : state) times = render_times(envelope);
  state.counters["render_min_ms"] = times.front();
  state.counters["render_median_ms"] = times[times.size() / 2];
}

void BM_PresentAnswerIn4ByteDeltas(benchmark::State& state) {
  const std::string envelope = tarvo::bench::answer_envelope();
  const auto& renderer = tarvo::assistant::structured_answer_renderer();
  std::vector<double> delta_ms;
  delta_ms.reserve(envelope.size() / kDeltaBytes + 1);
  std::size_t shown = 0;
  for (auto _ : state) {
    delta_ms.clear();
    tarvo::assistant::AnswerPresenter presenter(renderer);
    for (std::size_t at = 0; at < envelope.size(); at += kDeltaBytes) {
      const auto start = Clock::now();
      std::string text = tarvo::assistant::present_structured_answer(
          presenter, std::string_view(envelope).substr(at, kDeltaBytes));
      delta_ms.push_back(elapsed_ms(start));
      benchmark::DoNotOptimize(text.data());
    }
    shown = presenter.presented.size();
  }
  std::sort(delta_ms.begin(), delta_ms.end());
  const auto render = render_times(envelope);
  const double p99 = delta_ms[delta_ms.size() * 99 / 100];
  state.counters["deltas"] = static_cast<double>(delta_ms.size());
  state.counters["shown_bytes"] = static_cast<double>(shown);
  state.counters["min_ms"] = delta_ms.front();
  state.counters["median_ms"] = delta_ms[delta_ms.size() / 2];
  state.counters["p99_ms"] = p99;
  state.counters["render_min_ms"] = render.front();
  state.counters["render_median_ms"] = render[render.size() / 2];
  state.counters["p99_over_render"] = p99 / render[render.size() / 2];
}

}  // namespace

BENCHMARK(BM_RenderWholeAnswer)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentAnswerIn4ByteDeltas)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_kept_at_most("p99 of one delta over one whole rendering", "BM_PresentAnswerIn4ByteDeltas", "p99_over_render", 2, "x");
  times.judge_kept_at_most("p99 of one delta", "BM_PresentAnswerIn4ByteDeltas", "p99_ms", 2, " ms");
  return tarvo::bench::verdict_exit_code();
}
