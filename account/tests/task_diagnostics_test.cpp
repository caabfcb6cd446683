/*
 * Drives submit_turn_diagnostics against a test backend and checks what arrives: which hand-overs
 * become uploads, in what order and under which token. Uploads happen apart from the caller, so
 * each test waits for a request count before it reads what the backend recorded.
 */
#include "account/task_diagnostics.hpp"

#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarvo::account {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::Answer;
using tarvo::testing::Cut;

constexpr std::string_view kRoute = "/account/task-diagnostics";

class TaskDiagnosticsTest : public StandInTest {
 protected:
  // Wraps the value under "turn", the key uploaded_turns reads back; at() there throws if an
  // upload lacks it.
  static void hand_over(nlohmann::json turn) { submit_turn_diagnostics(nlohmann::json{{"turn", std::move(turn)}}); }

  // The `turn` of every upload received, in arrival order.
  std::vector<nlohmann::json> uploaded_turns() {
    std::vector<nlohmann::json> turns;
    for (const auto& request : backend().requests("POST", kRoute)) {
      turns.push_back(nlohmann::json::parse(request.body).at("turn"));
    }
    return turns;
  }
};

TEST_F(TaskDiagnosticsTest, AStalledBackendNeverHoldsUpTheTurns) {
  hold_session(backend(), Verified::kYes);
  backend().queue_answer("POST", kRoute, Answer{.hold = true});
  hand_over(0);
  // Turn 0 must have left the queue before the loop starts, or it could still take one of the 32
  // places and turn 32 would be dropped.
  ASSERT_TRUE(backend().wait_for_held(1));

  // The uploader is stuck in its first upload: 32 items find room, the rest
  // are dropped, and none of the 40 hand-overs waits for the backend.
  const auto start = std::chrono::steady_clock::now();
  for (int turn = 1; turn <= 40; ++turn) hand_over(turn);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

  backend().release_held();
  ASSERT_TRUE(backend().wait_for_count("POST", kRoute, 1 + kDiagnosticsQueueCapacity));
  // Handed over only after the backlog has arrived, so it finds room. Arriving right behind turn
  // 32, it shows that 33 to 40 were dropped, not delayed.
  hand_over("last");
  ASSERT_TRUE(backend().wait_for_count("POST", kRoute, 2 + kDiagnosticsQueueCapacity));

  std::vector<nlohmann::json> expected;
  for (int turn = 0; turn <= 32; ++turn) expected.emplace_back(turn);
  expected.emplace_back("last");
  EXPECT_EQ(uploaded_turns(), expected);
}

TEST_F(TaskDiagnosticsTest, FailedUploadsAreNotSentAgain) {
  hold_session(backend(), Verified::kYes);
  // Queued answers are used up in order: the 500 meets "refused", the cut connection meets "cut
  // off". A repeat sent before "last" would show as an extra entry.
  backend().queue_answer("POST", kRoute, Answer{.status = 500, .body = R"({"error":"internal"})"});
  backend().queue_answer("POST", kRoute, Answer{.cut = Cut::kBeforeHead});
  for (const char* turn : {"refused", "cut off", "last"}) hand_over(turn);

  ASSERT_TRUE(backend().wait_for_count("POST", kRoute, 3));
  EXPECT_EQ(uploaded_turns(), (std::vector<nlohmann::json>{"refused", "cut off", "last"}));
}

TEST_F(TaskDiagnosticsTest, SentOnlyForAVerifiedAccountAsWhoeverHandedThemOver) {
  hand_over("signed out");
  hold_session(backend(), Verified::kNo);
  hand_over("unverified");
  const std::string first = hold_session(backend(), Verified::kYes).token;
  hand_over("first account");
  // The session changes straight after a hand-over, so the first upload must carry the token held
  // when it was handed over.
  const std::string second = hold_session(backend(), Verified::kYes).token;
  hand_over("second account");

  ASSERT_TRUE(backend().wait_for_count("POST", kRoute, 2));
  const auto received = backend().requests("POST", kRoute);
  ASSERT_EQ(uploaded_turns(), (std::vector<nlohmann::json>{"first account", "second account"}));
  EXPECT_EQ(received[0].header("authorization"), "Bearer " + first);
  EXPECT_EQ(received[1].header("authorization"), "Bearer " + second);
  EXPECT_EQ(received[0].header("content-type"), "application/json");
  EXPECT_EQ(received[0].header_count("x-tarvo-model-protocol") + received[0].header_count("accept-language"), 0u);
}

}  // namespace
}  // namespace tarvo::account
