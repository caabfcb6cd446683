// apply_diff on a 10,000-line file with a 50-hunk diff, beside a plain
// line-by-line copy of the same text (split at line feeds, joined again):
// locating the sections and splicing the chunks should stay within twice
// the copy. Same run, min and median of 20.

#include "assistant/file_changes/apply_diff.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kLines = 10'000;
constexpr int kHunks = 50;

std::string line_text(int i) { return "    value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ");"; }

const std::string& input() {
  static const std::string text = [] {
    std::string out;
    for (int i = 0; i < kLines; ++i) out += line_text(i) + "\n";
    return out;
  }();
  return text;
}

// Each hunk: an anchor, three context lines, one line replaced, one added.
const std::string& diff() {
  static const std::string text = [] {
    std::string out;
    for (int h = 0; h < kHunks; ++h) {
      const int at = 100 + h * (kLines - 200) / kHunks;
      out += "@@\n";
      for (int i = at - 3; i < at; ++i) out += " " + line_text(i) + "\n";
      out += "-" + line_text(at) + "\n";
      out += "+    value_" + std::to_string(at) + " = changed();\n";
      out += "+    // added line " + std::to_string(h) + "\n";
      out += " " + line_text(at + 1) + "\n";
    }
    return out;
  }();
  return text;
}

void BM_ApplyDiff(benchmark::State& state) {
  for (auto _ : state) {
    auto result = tarvo::assistant::apply_diff(input(), diff(), tarvo::assistant::DiffMode::kUpdate);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_SplitAndJoinLines(benchmark::State& state) {
  for (auto _ : state) {
    const std::string_view text = input();
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        lines.push_back(text.substr(start));
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != 0) out += '\n';
      out += lines[i];
    }
    benchmark::DoNotOptimize(out);
  }
}

void twenty_runs(benchmark::internal::Benchmark* bench) {
  bench->Repetitions(20)
      ->ComputeStatistics("min", tarvo::bench::minimum)
      ->DisplayAggregatesOnly(true)
      ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SplitAndJoinLines)->Apply(twenty_runs);
BENCHMARK(BM_ApplyDiff)->Apply(twenty_runs);

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio("apply_diff over split and join", "BM_ApplyDiff", "BM_SplitAndJoinLines", 2);
  return tarvo::bench::verdict_exit_code();
}
