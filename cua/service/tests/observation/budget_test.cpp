/*
 * Checks the time budget that bounds accessibility queries, on a clock the tests move by hand, so
 * deadlines are met to the nanosecond without waiting. A hooks object puts that clock, and in one
 * test a fake provider, in place for the length of a test. Scopes opened after it take their
 * deadline from the clock, and timed calls made within a scope add to a diagnostics record. The
 * last test reads back through a log sink what such a record reports when its block ends.
 */
#include "cua/service/observation/observation_budget.hpp"

#include "common/logging/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

namespace tarvo::cua::service {
namespace {

// Time stands still unless a test sleeps or writes `at` directly, which also lets it move
// backwards. The start value is arbitrary, as the tests work with differences from it.
class StepClock final : public ObservationClock {
 public:
  ObservationInstant now() override { return at; }
  void sleep_for(std::chrono::nanoseconds duration) override { at += duration; }
  ObservationInstant at{std::chrono::seconds(1000)};
};

TEST(ObservationBudget, NestedScopeKeepsTheOuterDeadlineAndRestoresExactly) {
  StepClock clock;
  ScopedObservationTestHooks hooks(&clock, nullptr);
  const ObservationInstant start = clock.at;
  EXPECT_FALSE(budget_exhausted());
  {
    BudgetScope outer;
    clock.sleep_for(std::chrono::seconds(2));
    {
      // Opened at 2 s, this scope would run to 5 s on its own. One second later the clock is at 3
      // s, so a true answer can come only from the outer deadline.
      BudgetScope inner;
      clock.sleep_for(std::chrono::seconds(1));
      EXPECT_TRUE(budget_exhausted()) << "the inner scope keeps the outer, earlier deadline";
      // Turning the clock back makes the budget available again: the answer is worked out from the
      // clock at each query and is not remembered.
      clock.at = start;
      EXPECT_FALSE(budget_exhausted());
    }
    clock.at = start + std::chrono::seconds(3) - std::chrono::nanoseconds(1);
    EXPECT_FALSE(budget_exhausted()) << "the outer deadline is 3 s after the outer scope began";
    clock.sleep_for(std::chrono::nanoseconds(1));
    EXPECT_TRUE(budget_exhausted()) << "a query at the deadline instant is refused";
  }
  EXPECT_FALSE(budget_exhausted()) << "no deadline outside every scope";
}

TEST(ObservationBudget, TimedCallsCountByStageAndRefuseOnceSpent) {
  StepClock clock;
  // The hook plays a provider that takes a chosen time per stage.
  ScopedObservationTestHooks hooks(&clock, [&](std::string_view stage) -> std::optional<std::string> {
    if (stage == "walk_first") clock.sleep_for(std::chrono::milliseconds(700));
    if (stage == "walk_next") clock.sleep_for(std::chrono::milliseconds(700));
    // A string returned by the hook becomes the call's error, although `call` itself would have
    // given 7.
    if (stage == "value") return std::string("provider failed");
    return std::nullopt;
  });
  BudgetScope scope;
  ProviderDiagnostics diagnostics;
  std::function<tl::expected<int, std::string>()> call = [] { return tl::expected<int, std::string>(7); };
  EXPECT_EQ(*timed_provider_call<int>(diagnostics, "root", call), 7);
  EXPECT_TRUE(timed_provider_call<int>(diagnostics, "walk_first", call));
  EXPECT_TRUE(timed_provider_call<int>(diagnostics, "walk_next", call));
  EXPECT_EQ(timed_provider_call<int>(diagnostics, "value", call).error(), "provider failed");
  EXPECT_EQ(diagnostics.longest_stage, "walk_first") << "a tie keeps the earlier stage";
  EXPECT_EQ(static_cast<std::uint64_t>(diagnostics.longest_us), 700'000u);
  EXPECT_EQ(diagnostics.provider_calls, 4u);
  EXPECT_EQ(diagnostics.stage_counts_and_us.at("value").count, 1u) << "failures are counted";
  // The two walks took 1.4 s, so this brings the scope to 3.4 s, past its 3 s.
  clock.sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(timed_provider_call<int>(diagnostics, "root", call).error(), kBudgetExhausted);
  EXPECT_EQ(diagnostics.provider_calls, 4u) << "a refused query counts nothing";
}

// The warnings every logger wrote, kept for the test binary's life.
std::vector<std::string> warnings_logged() {
  // Static, so that one sink is attached, at the first call, and keeps its lines between calls. A
  // caller must therefore call once before the code it watches, or the warning is written with no
  // sink to catch it.
  static const auto sink = [] {
    auto made = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    made->set_pattern("%l %v");
    made->set_level(spdlog::level::warn);
    common::add_log_sink(made);
    return made;
  }();
  return sink->last_formatted();
}

TEST(ObservationBudget, HalfASecondOrASpentBudgetIsLoggedAsAWarning) {
  struct Case {
    std::uint64_t longest_us;
    bool spent;
    bool warned;
  };
  StepClock clock;
  ScopedObservationTestHooks hooks(&clock, nullptr);
  for (const Case c : {Case{500'000, false, true}, Case{499'999, false, false}, Case{10, true, true}}) {
    const std::size_t before = std::ranges::count_if(warnings_logged(), [](const std::string& line) {
      return line.find("Slow AT-SPI provider diagnostics") != std::string::npos;
    });
    {
      // The scope is declared before the diagnostics, so it is destroyed after them, and the
      // deadline still holds while the record goes away. Swapping the two would end the budget
      // first, and the spent case could not report budget_exhausted=true.
      BudgetScope scope;
      ProviderDiagnostics diagnostics;
      diagnostics.count("value", c.longest_us);
      if (c.spent) clock.sleep_for(std::chrono::seconds(3));
    }
    const auto lines = warnings_logged();
    const std::size_t after = std::ranges::count_if(
        lines, [](const std::string& line) { return line.find("Slow AT-SPI provider diagnostics") != std::string::npos; });
    EXPECT_EQ(after - before, c.warned ? 1u : 0u) << c.longest_us;
    if (c.warned) {
      EXPECT_NE(lines.back().find("provider_calls=1"), std::string::npos) << lines.back();
      EXPECT_NE(lines.back().find("longest_stage=value"), std::string::npos) << lines.back();
      EXPECT_NE(lines.back().find(c.spent ? "budget_exhausted=true" : "budget_exhausted=false"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarvo::cua::service
