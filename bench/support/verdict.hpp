#pragma once

// The last lines every bench prints: each figure it stands for beside its
// target, MET or MISSED, so a run is read without knowing the bench. For
// the Google Benchmark ones, a console reporter that also keeps every
// benchmark's time per iteration (median and fastest of its repetitions)
// and its counters, by the benchmark's function name ("name/arg" for one
// with arguments, "name/threads:8" for one on threads).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::bench {

// Whether any figure of this run was missed or could not be measured; a
// bench's main returns `verdict_exit_code()` so a missed target fails it.
inline bool& any_missed() {
  static bool missed = false;
  return missed;
}

inline int verdict_exit_code() { return any_missed() ? 1 : 0; }

// The figures a bench stands for, named before it measures, and those it
// has judged so far: a bench that must end before judging them all (a side
// cannot run: its display, tool or account is missing) says so of each one
// left (end_unmeasured).
struct Figures {
  std::vector<std::string> declared;
  std::set<std::string, std::less<>> judged;
};
inline Figures& figures() {
  static Figures kept;
  return kept;
}
inline void declare_figures(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) figures().declared.emplace_back(name);
}

// A figure that could not be measured (a side failed, or its answers
// disagreed) is missed, never silently left out.
inline bool judge_unmeasured(std::string_view figure, std::string_view why) {
  figures().judged.emplace(figure);
  std::printf("%.*s: not measured (%.*s): MISSED\n", static_cast<int>(figure.size()), figure.data(),
              static_cast<int>(why.size()), why.data());
  any_missed() = true;
  return false;
}

// A figure and its limit as a verdict line shows them: three significant
// digits, or as many more as tell the two apart, so a value just past its
// limit (10.004 against 10) never reads as the limit itself.
struct ShownFigure {
  std::string value;
  std::string limit;
};
inline ShownFigure shown_beside(double value, double limit) {
  const auto shown = [](double number, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, number);
    return std::string(text);
  };
  ShownFigure figure;
  for (int digits = 3; digits <= 17; ++digits) {
    figure = {shown(value, digits), shown(limit, digits)};
    if (figure.value != figure.limit || value == limit) break;
  }
  return figure;
}

// "<figure> = <value><unit>, target <relation> <limit><unit>: MET" (or
// MISSED); `met` decides, the line shows.
inline bool print_verdict(std::string_view figure, double value, std::string_view relation, double limit,
                          std::string_view unit, bool met) {
  if (!met) any_missed() = true;
  figures().judged.emplace(figure);
  const ShownFigure shown = shown_beside(value, limit);
  std::printf("%.*s = %s%.*s, target %.*s %s%.*s: %s\n", static_cast<int>(figure.size()), figure.data(),
              shown.value.c_str(), static_cast<int>(unit.size()), unit.data(), static_cast<int>(relation.size()),
              relation.data(), shown.limit.c_str(), static_cast<int>(unit.size()), unit.data(), met ? "MET" : "MISSED");
  return met;
}

// Ends the bench, exit status 1, once a side cannot run: each declared
// figure not judged yet is not measured, for `why`.
[[noreturn]] inline void end_unmeasured(std::string_view why) {
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.remove_suffix(1);
  for (const std::string& figure : figures().declared) {
    if (!figures().judged.contains(figure)) judge_unmeasured(figure, why);
  }
  std::fflush(stdout);
  std::exit(1);
}

// The same for a bench that names the figures it stands for where it ends
// (a side did not start, a peer answered wrong).
[[noreturn]] inline void end_unmeasured(std::initializer_list<std::string_view> names, std::string_view why) {
  declare_figures(names);
  end_unmeasured(why);
}

// "<figure> = <value><unit>, target <= <limit><unit>: MET"; true when met.
inline bool judge_at_most(std::string_view figure, double value, double limit, std::string_view unit = "x") {
  return print_verdict(figure, value, "<=", limit, unit, value <= limit);
}

inline bool judge_at_least(std::string_view figure, double value, double limit, std::string_view unit = "x") {
  return print_verdict(figure, value, ">=", limit, unit, value >= limit);
}

class KeptTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const benchmark::BenchmarkName& named = run.run_name;
      const std::string name = named.function_name + (named.args.empty() ? "" : "/" + named.args) +
                               (named.threads.empty() ? "" : "/" + named.threads);
      if (run.error_occurred) {
        failed_[name] = run.error_message;
        continue;
      }
      const double ms = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
      if (run.run_type == Run::RT_Iteration) {
        kept_[name].runs.push_back(ms);
        for (const auto& [counter, value] : run.counters) kept_[name].counters[counter] = value.value;
      } else if (run.aggregate_unit == benchmark::kTime && run.aggregate_name == "median") {
        kept_[name].median = ms;
        for (const auto& [counter, value] : run.counters) kept_[name].counters[counter] = value.value;
      } else if (run.aggregate_unit == benchmark::kTime && run.aggregate_name == "min") {
        kept_[name].min = ms;
      }
    }
  }

  // Milliseconds per iteration, the median of the repetitions; 0 when the
  // benchmark did not run (filtered out or failed).
  double median_ms(const std::string& name) const {
    const auto at = kept_.find(name);
    if (at == kept_.end()) return 0;
    if (at->second.median > 0) return at->second.median;
    std::vector<double> sorted = at->second.runs;
    if (sorted.empty()) return 0;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double min_ms(const std::string& name) const {
    const auto at = kept_.find(name);
    if (at == kept_.end()) return 0;
    if (at->second.min > 0) return at->second.min;
    if (at->second.runs.empty()) return median_ms(name);
    return *std::min_element(at->second.runs.begin(), at->second.runs.end());
  }
  // A counter of the benchmark's last run (of its median row where there
  // are repetitions).
  double counter(const std::string& name, const std::string& counter) const {
    const auto at = kept_.find(name);
    if (at == kept_.end()) return 0;
    const auto value = at->second.counters.find(counter);
    return value == at->second.counters.end() ? 0 : value->second;
  }
  bool ran(const std::string& name) const { return median_ms(name) > 0; }

  // Why `name` did not run to the end: its error, or that it never ran
  // (filtered out); empty when it ran.
  std::string why_not_run(const std::string& name) const {
    if (const auto failed = failed_.find(name); failed != failed_.end()) return name + ": " + failed->second;
    return ran(name) ? std::string() : name + " did not run";
  }

  // What one benchmark kept: its median in milliseconds, or the counter
  // named; nothing when it failed, did not run, or never set that counter.
  std::optional<double> kept(const std::string& name, const std::string& counter = {}) const {
    if (!why_not_run(name).empty()) return std::nullopt;
    if (counter.empty()) return median_ms(name);
    const auto at = kept_.find(name);
    const auto value = at->second.counters.find(counter);
    if (value == at->second.counters.end()) return std::nullopt;
    return value->second;
  }
  std::string why_not_kept(const std::string& name, const std::string& counter = {}) const {
    if (std::string why = why_not_run(name); !why.empty()) return why;
    return name + " set no counter " + counter;
  }

  // An absolute figure off one benchmark: what it kept times `scale`,
  // judged against `limit`; a benchmark that did not run or kept nothing
  // is a missed figure, never a figure of 0.
  bool judge_kept_at_most(std::string_view figure, const std::string& name, const std::string& counter, double limit,
                          std::string_view unit, double scale = 1) const {
    const auto value = kept(name, counter);
    if (!value) return judge_unmeasured(figure, why_not_kept(name, counter));
    return judge_at_most(figure, *value * scale, limit, unit);
  }
  // `items` per second of the benchmark's median, judged against `limit`.
  bool judge_kept_rate_at_least(std::string_view figure, const std::string& name, double items, double limit,
                                std::string_view unit) const {
    const auto ms = kept(name);
    if (!ms) return judge_unmeasured(figure, why_not_kept(name));
    return judge_at_least(figure, items / (*ms / 1e3), limit, unit);
  }

  // `ours` over `base`, medians against medians, judged against `limit`;
  // a side that failed or did not run is a missed figure.
  bool judge_ratio(std::string_view figure, const std::string& ours, const std::string& base, double limit) const {
    for (const std::string* side : {&ours, &base}) {
      if (const std::string why = why_not_run(*side); !why.empty()) return judge_unmeasured(figure, why);
    }
    return judge_at_most(figure, median_ms(ours) / median_ms(base), limit);
  }

 private:
  struct Kept {
    std::vector<double> runs;
    double median = 0;
    double min = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Kept> kept_;
  std::map<std::string, std::string> failed_;
};

// Google Benchmark's main with the reporter that keeps the times.
inline void run_benchmarks(int argc, char** argv, KeptTimes& times) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) std::exit(1);
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
}

}  // namespace tarvo::bench
