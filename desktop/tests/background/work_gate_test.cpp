/*
 * Exercises the gate that lets many workers share it or one update install hold it alone. Entering
 * gives either a token or an error code, and a token gives its place back through release() or on
 * destruction. The tests walk the gate through its states, then cover repeated releases, moved
 * tokens, failing holders and a poisoned lock. The last one runs the update_install command
 * against a gate that is in use.
 */
#include "desktop/background/work_gate.hpp"

#include "desktop/commands/settings/update_commands.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

WorkGateCounts counts(std::uint64_t shared, bool exclusive) { return {.shared_count = shared, .exclusive = exclusive}; }

// Holds tokens the way workers do and walks the gate through its states.
class GateWalk {
 public:
  // Grants and refusals both come back as text, so the case table can compare them in one way. A
  // granted token is kept, which holds its place until the matching leave step.
  std::string enter_shared() {
    auto token = work_gate_enter_shared(gate_);
    if (!token) return token.error();
    shared_.push_back(std::move(*token));
    return "granted";
  }
  std::string enter_exclusive() {
    auto token = work_gate_enter_exclusive(gate_);
    if (!token) return token.error();
    exclusive_.push_back(std::move(*token));
    return "granted";
  }
  // Needs an earlier granted entry, since back() on an empty vector is undefined. The destructor
  // run by pop_back() then finds the token already released.
  void leave_shared() {
    shared_.back().release();
    shared_.pop_back();
  }
  void leave_exclusive() {
    exclusive_.back().release();
    exclusive_.pop_back();
  }
  WorkGateCounts counts() { return gate_->counts(); }

  WorkGateHandle gate_ = std::make_shared<WorkGate>();

 private:
  std::vector<SharedWorkToken> shared_;
  std::vector<ExclusiveWorkToken> exclusive_;
};

TEST(WorkGate, GrantsAndRefusesByState) {
  enum class Step { shared, exclusive, leave_shared, leave_exclusive };
  struct Case {
    Step step;
    const char* answer;  // for the enter steps
    WorkGateCounts after;
  };
  // The rows run in order on one gate, so each starts from the counts the row before it left. An
  // install is refused at 2 shares and at 1, and granted at 0. A refusal leaves the counts
  // unchanged.
  const Case cases[] = {
      {Step::shared, "granted", counts(1, false)},
      {Step::shared, "granted", counts(2, false)},
      {Step::exclusive, "update_busy", counts(2, false)},
      {Step::leave_shared, "", counts(1, false)},
      {Step::exclusive, "update_busy", counts(1, false)},
      {Step::leave_shared, "", counts(0, false)},
      {Step::exclusive, "granted", counts(0, true)},
      {Step::shared, "update_installing", counts(0, true)},
      {Step::exclusive, "update_busy", counts(0, true)},
      {Step::leave_exclusive, "", counts(0, false)},
      {Step::shared, "granted", counts(1, false)},
  };
  GateWalk walk;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    switch (c.step) {
      case Step::shared:
        EXPECT_EQ(walk.enter_shared(), c.answer);
        break;
      case Step::exclusive:
        EXPECT_EQ(walk.enter_exclusive(), c.answer);
        break;
      case Step::leave_shared:
        walk.leave_shared();
        break;
      case Step::leave_exclusive:
        walk.leave_exclusive();
        break;
    }
    EXPECT_EQ(walk.counts(), c.after);
  }
}

TEST(WorkGate, ReleasesOnceAndNeverBelowZero) {
  auto gate = std::make_shared<WorkGate>();
  auto token = work_gate_enter_shared(gate);
  ASSERT_TRUE(token.has_value());
  token->release();
  // The first release took the count from 1 to 0, and the token remembers that it has nothing more
  // to give.
  token->release();
  EXPECT_EQ(gate->counts(), counts(0, false));

  // A share given back by someone else first: the token's own release still
  // leaves the count at 0.
  auto second = work_gate_enter_shared(gate);
  ASSERT_TRUE(second.has_value());
  // This takes the count to 0 behind the token's back, so the token's own release has to stop at 0
  // instead of wrapping the unsigned count.
  work_gate_leave_shared(*gate);
  second->release();
  EXPECT_EQ(gate->counts(), counts(0, false));

  // A moved-from token gives nothing back.
  {
    auto held = work_gate_enter_shared(gate);
    SharedWorkToken moved = std::move(*held);
    // The move passes the share on without taking another. It comes back at the closing brace,
    // when the new token is destroyed.
    EXPECT_EQ(gate->counts(), counts(1, false));
  }
  EXPECT_EQ(gate->counts(), counts(0, false));
}

TEST(WorkGate, AHolderThatFailsStillReleases) {
  auto gate = std::make_shared<WorkGate>();
  try {
    // The token is declared inside the try block so that unwinding destroys it, and so frees the
    // gate, before the handler runs.
    auto token = work_gate_enter_exclusive(gate);
    ASSERT_TRUE(token.has_value());
    throw std::runtime_error("install failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(gate->counts(), counts(0, false));
  EXPECT_TRUE(work_gate_enter_shared(gate).has_value());
}

TEST(WorkGate, APoisonedGateRefusesEverythingAndReleasesNothing) {
  auto gate = std::make_shared<WorkGate>();
  // This share is taken while the gate still works, so that its release can be tried after the
  // poisoning.
  auto token = work_gate_enter_shared(gate);
  ASSERT_TRUE(token.has_value());
  try {
    auto held = gate->state().lock();
    throw std::runtime_error("failed while holding the gate");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(gate->state().lock());
  EXPECT_EQ(work_gate_enter_shared(gate).error(), "update_unavailable");
  EXPECT_EQ(work_gate_enter_exclusive(gate).error(), "update_unavailable");
  token->release();
  // The release changed nothing: the count is still 1 when read past the poison.
  EXPECT_EQ((*gate->state().lock_ignoring_poison()).shared_count, 1u);
}

// While a scan holds its share, an update install is refused before it looks
// at the update state; once the scan ends, the install gets past the gate.
TEST(WorkGate, UpdateInstallWaitsForRunningWork) {
  testing::DispatchFixture fixture;
  Dispatcher dispatcher(fixture.state(), fixture.shell(), command_bodies());

  auto scan = work_gate_enter_shared(fixture.state().work_gate);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(fixture.call(dispatcher, "update_install", nlohmann::json::object()),
            (testing::Answer{false, testing::json_string("update_busy")}));
  scan->release();
  // A different error shows that the gate let the install in this time and that it stopped at the
  // later check for a ready update.
  EXPECT_EQ(fixture.call(dispatcher, "update_install", nlohmann::json::object()),
            (testing::Answer{false, testing::json_string("update_not_ready")}));
  // The install let go of the gate on its way out.
  EXPECT_EQ(fixture.state().work_gate->counts(), counts(0, false));
}

}  // namespace
}  // namespace tarvo::desktop
