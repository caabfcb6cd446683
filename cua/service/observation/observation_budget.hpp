#pragma once

// The time budget of one observation or verification: three seconds from the
// outermost scope on the serving thread, after which no further call into
// the observed application's accessibility provider is started. Each
// provider call is timed by stage; the walk hands the figures to the log
// when it ends.
//
// The clock is injected: production reads the monotonic clock and really
// sleeps, tests move a clock of their own. A test can also hook every
// provider call to delay or fail a chosen stage (the call itself stays the
// real one).

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua::service {

using ObservationInstant = std::chrono::steady_clock::time_point;

class ObservationClock {
 public:
  virtual ~ObservationClock() = default;
  virtual ObservationInstant now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The clock every observation reads; the real monotonic clock unless a test
// installed one.
ObservationClock& observation_clock();

// What a hooked provider call does: nothing (run it), or fail with a text
// instead of running it. The hook may also move the test clock.
using ProviderCallHook = std::function<std::optional<std::string>(std::string_view stage)>;

// Installs a clock and a call hook for the life of the object (tests).
class ScopedObservationTestHooks {
 public:
  ScopedObservationTestHooks(ObservationClock* clock, ProviderCallHook hook);
  ~ScopedObservationTestHooks();
  ScopedObservationTestHooks(const ScopedObservationTestHooks&) = delete;
  ScopedObservationTestHooks& operator=(const ScopedObservationTestHooks&) = delete;

 private:
  ObservationClock* previous_clock_;
  ProviderCallHook previous_hook_;
};

inline constexpr std::chrono::seconds kObservationBudget{3};
inline constexpr std::string_view kBudgetExhausted =
    "AT-SPI observation budget exhausted; no further provider query started";

// Sets the thread's deadline to now + 3 s unless an earlier one is in force;
// puts the previous value back when it ends, on every path.
class BudgetScope {
 public:
  BudgetScope();
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  std::optional<ObservationInstant> saved_;
};

// A deadline is in force and the clock is at or past it.
bool budget_exhausted();

struct StageFigures {
  std::uint64_t count = 0;
  unsigned __int128 total_us = 0;
};

// The provider calls of one walk. It logs itself once when it goes away.
class ProviderDiagnostics {
 public:
  ProviderDiagnostics() = default;
  ~ProviderDiagnostics();
  ProviderDiagnostics(const ProviderDiagnostics&) = delete;
  ProviderDiagnostics& operator=(const ProviderDiagnostics&) = delete;

  void count(std::string_view stage, unsigned __int128 elapsed_us);

  std::string longest_stage;
  unsigned __int128 longest_us = 0;
  std::uint64_t provider_calls = 0;
  std::map<std::string, StageFigures, std::less<>> stage_counts_and_us;
};

// Runs one provider call under the budget: refused with kBudgetExhausted once
// the budget is spent (nothing counted), else timed and counted, failures
// too.
template <typename T>
tl::expected<T, std::string> timed_provider_call(ProviderDiagnostics& diagnostics, std::string_view stage,
                                                 const std::function<tl::expected<T, std::string>()>& call);

// Whether the hook (if any) fails this stage; called right before the call.
std::optional<std::string> run_provider_call_hook(std::string_view stage);
unsigned __int128 elapsed_microseconds(ObservationInstant start, ObservationInstant end);

template <typename T>
tl::expected<T, std::string> timed_provider_call(ProviderDiagnostics& diagnostics, std::string_view stage,
                                                 const std::function<tl::expected<T, std::string>()>& call) {
  if (budget_exhausted()) return tl::unexpected(std::string(kBudgetExhausted));
  const ObservationInstant start = observation_clock().now();
  std::optional<std::string> refused = run_provider_call_hook(stage);
  tl::expected<T, std::string> result = refused ? tl::expected<T, std::string>(tl::unexpected(*refused)) : call();
  diagnostics.count(stage, elapsed_microseconds(start, observation_clock().now()));
  return result;
}

// The one log event of a walk's provider figures: WARN "Slow AT-SPI provider
// diagnostics" when the budget is spent or one call took half a second or
// more, else DEBUG "AT-SPI observation provider diagnostics".
void log_uia_provider_diagnostics(const ProviderDiagnostics& diagnostics);

}  // namespace tarvo::cua::service
