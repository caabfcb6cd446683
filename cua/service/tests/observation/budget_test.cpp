#include "cua/service/observation/observation_budget.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua::service {
namespace {

class StepClock final : public ObservationClock {
 public:
  ObservationInstant now() override { return at; }
  void sleep_for(std::chrono::nanoseconds duration) override { at += duration; }
  ObservationInstant at{std::chrono::seconds(1000)};
};

TEST(ObservationBudget, NestedScopeKeepsTheOuterDeadlineAndRestoresExactly) {
  StepClock clock;
  ScopedObservationTestHooks hooks(&clock, nullptr);
  EXPECT_FALSE(observation_deadline());
  {
    BudgetScope outer;
    const auto outer_deadline = observation_deadline();
    ASSERT_TRUE(outer_deadline);
    EXPECT_EQ(*outer_deadline, clock.at + std::chrono::seconds(3));
    clock.sleep_for(std::chrono::seconds(2));
    {
      BudgetScope inner;
      EXPECT_EQ(observation_deadline(), outer_deadline);
    }
    EXPECT_EQ(observation_deadline(), outer_deadline);
    EXPECT_FALSE(budget_exhausted());
    clock.sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(budget_exhausted()) << "a query at the deadline instant is refused";
  }
  EXPECT_FALSE(observation_deadline());
  EXPECT_FALSE(budget_exhausted()) << "no deadline outside every scope";
}

TEST(ObservationBudget, TimedCallsCountByStageAndRefuseOnceSpent) {
  StepClock clock;
  // The hook plays a provider that takes a chosen time per stage.
  ScopedObservationTestHooks hooks(&clock, [&](std::string_view stage) -> std::optional<std::string> {
    if (stage == "walk_first") clock.sleep_for(std::chrono::milliseconds(700));
    if (stage == "walk_next") clock.sleep_for(std::chrono::milliseconds(700));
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
  clock.sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(timed_provider_call<int>(diagnostics, "root", call).error(), kBudgetExhausted);
  EXPECT_EQ(diagnostics.provider_calls, 4u) << "a refused query counts nothing";
}

}  // namespace
}  // namespace tarvo::cua::service
