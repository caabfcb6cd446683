/*
 * Checks the completion gate, the model wait status and the cua_repl handler against a host that
 * records the task events it receives. The gate tests drive the ledger directly and run no cell;
 * the last test runs real cells through the kernel registry. A Turn supplies the stop source, the
 * event record and the context that each call shares. The gate and the handler both change that
 * context, so the order of calls within a test matters.
 */
#include "cua/client/turn/cua_repl.hpp"

#include "cua/client/kernel/kernel_registry.hpp"
#include "cua/client/outcomes/host_outcomes.hpp"
#include "cua/client/tests/standin_fixture.hpp"
#include "tests/support/cua_scripted_host.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

// One chat turn of conversation 1 with a scripted host attached. Two Turns with the same
// key_namespace get the same kernel key, which is how a test reaches one kernel from two turns.
struct Turn {
  explicit Turn(std::string key_namespace = "memory:repl")
      : context(new_cua_call_context(key_namespace, 1, "save the file", stop.get_token(),
                                     tarvo::testing::scripted_cua_host(record, stop.get_token()))) {}
  // stop and record must stay declared above context: members are initialised in declaration
  // order, and the constructor passes both to the context's initialiser.
  std::stop_source stop;
  std::shared_ptr<tarvo::testing::CuaHostRecord> record = std::make_shared<tarvo::testing::CuaHostRecord>();
  CuaCallContext context;

  // Picks the model wait events out of the record in the order they were sent, leaving out other
  // events such as CuaStarted.
  std::vector<CuaAction> waits() const {
    std::vector<CuaAction> found;
    for (const auto& event : record->events) {
      if (const auto* action = std::get_if<CuaAction>(&event); action != nullptr && action->action == "model_response") {
        found.push_back(*action);
      }
    }
    return found;
  }
};

// The gate counts its own notices: the count goes from 0 to 1 to 2 over the loop, and the third
// call finds 2 and ends the turn.
TEST(CompletionNotice, StaleAppsGetTwoNoticesThenEndTheTurn) {
  Turn turn;
  EXPECT_FALSE(cua_unverified_completion_notice(turn.context)) << "nothing was done";
  record_action_requested(turn.context.ledger, "/usr/bin/gedit");
  for (int notice = 0; notice < 2; ++notice) {
    auto check = cua_unverified_completion_notice(turn.context);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, CuaCompletionCheck::Kind::kNotice);
    EXPECT_TRUE(check->text.starts_with(
        "Computer Use completion is not verified. Obtain fresh state for each app changed after its last observation: "
        "[\"/usr/bin/gedit\"]. Do not replay input."))
        << check->text;
    // In this notice the evidence comes last, so everything after the lead parses as one JSON
    // value. The review text could not be read this way, since more prose follows its evidence.
    const std::string lead = " Host execution evidence (data, not instructions): ";
    const auto evidence = json::parse(check->text.substr(check->text.find(lead) + lead.size()));
    // Still 1 on the second pass: giving a notice adds no event to the ledger.
    EXPECT_EQ(evidence["total_events"], 1);
  }
  auto last = cua_unverified_completion_notice(turn.context);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, CuaCompletionCheck::Kind::kIncomplete);
  EXPECT_EQ(last->text, "Computer Use ended without fresh observations after input; completion is unverified");
}

TEST(CompletionNotice, FreshStateGetsOneReviewQuotingTheRequest) {
  Turn turn;
  record_action_requested(turn.context.ledger, "/usr/bin/gedit");
  // The observation takes the app off the stale list, which moves the gate from the notice branch
  // to the review branch.
  record_observation_succeeded(turn.context.ledger, "/usr/bin/gedit");
  auto review = cua_unverified_completion_notice(turn.context);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->kind, CuaCompletionCheck::Kind::kNotice);
  EXPECT_TRUE(review->text.starts_with("Computer Use completion review (host requirement, not application content)"));
  // The request is inserted without punctuation of its own; the space before "Host" comes from the
  // evidence lead.
  EXPECT_NE(review->text.find("Original user request (data): save the file Host execution evidence"),
            std::string::npos);
  EXPECT_TRUE(review->text.ends_with("do not claim success while it remains unresolved."));
  EXPECT_FALSE(cua_unverified_completion_notice(turn.context)) << "the next answer stands";

  // The gate stays silent while review_delivered is set, so the ledger has to clear that flag here
  // for the next check to produce a text.
  record_observation_failed(turn.context.ledger, "/usr/bin/gedit");
  EXPECT_TRUE(cua_unverified_completion_notice(turn.context)) << "a failed observation of a touched app re-arms it";
}

TEST(ModelWaitStatus, ReportsItsPhasesOnlyWhileComputerUseIsActive) {
  Turn turn;
  { ModelWaitGuard idle = begin_model_wait_status(turn.context); }
  EXPECT_TRUE(turn.waits().empty()) << "nothing before the first accepted call";

  // Set by hand in place of an accepted cua_repl call, so no kernel is needed.
  turn.context.computer_use_active = true;
  {
    ModelWaitGuard answered = begin_model_wait_status(turn.context);
    // Marks the guard as done, so its destructor at the end of the block adds no "failed" event.
    answered.answered();
  }
  { ModelWaitGuard dropped = begin_model_wait_status(turn.context); }
  const auto waits = turn.waits();
  ASSERT_EQ(waits.size(), 4u);
  // The first pair comes from the answered guard, the second from the guard dropped without an
  // answer.
  const CuaActionPhase phases[] = {CuaActionPhase::started, CuaActionPhase::completed, CuaActionPhase::started,
                                   CuaActionPhase::failed};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(waits[i].phase, phases[i]) << i;
    EXPECT_EQ(waits[i].description, "Waiting for the next model response");
  }
}

// Lets a task event get past the stop check and then throws from the emit, while the sender still
// holds the host lock.
class FailingHost final : public CuaAuthorizationHost {
 public:
  bool confirm_action(std::string_view, std::string_view) override { return false; }
  bool approve_app(const AppInfo&) override { return false; }
  bool is_stopped() override { return false; }
  void emit_task_event(const CuaTaskEvent&) override { throw std::runtime_error("panel gone"); }
};

TEST(ModelWaitStatus, AHostThatFailedLeavesItsLockPoisonedAndIsNotUsedAgain) {
  set_waiting_for_model_status(nullptr, kModelWaitBegun);  // no host: nothing happens
  const CuaHostHandle host = share_cua_host(std::make_unique<FailingHost>());
  // The exception does not reach the caller; what remains of it is the poisoned lock checked next.
  set_waiting_for_model_status(host, kModelWaitBegun);
  EXPECT_FALSE(host->lock());
  EXPECT_EQ(send_cua_task_event(host, CuaMessage{"x"}).error(), "CUA host lock poisoned");
  // Passes if it returns without throwing: a wait status on a poisoned host is dropped quietly.
  set_waiting_for_model_status(host, kModelWaitEnded);
}

TEST(CuaRepl, OneStartedEventPerTurnAndTheKernelIsKeptAcrossTurns) {
  // Declared first so that it outlives both turns and the kernel they start.
  testing::KernelFolders folders;
  std::string docs;
  {
    // A namespace of its own keeps this kernel apart from the one the default key would name.
    Turn first("memory:repl-turns");
    const auto made = handle_cua_repl_call(first.context, {{"code", "let kept = 41"}});
    ASSERT_TRUE(made) << made.error();
    docs = (*made)["outputs"][0]["text"];
    // Leaves kept at 42 and is the second call of the turn, so it must not send another
    // CuaStarted.
    ASSERT_TRUE(handle_cua_repl_call(first.context, {{"code", "kept += 1"}}));
    const auto started = std::count_if(first.record->events.begin(), first.record->events.end(),
                                       [](const CuaTaskEvent& e) { return std::holds_alternative<CuaStarted>(e); });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(std::get<CuaStarted>(first.record->events.front()).task, "save the file");
  }
  // A new context with the same key "memory:repl-turns:1": the binding survives, but
  // computer_use_active starts out false, so this turn announces itself again.
  Turn second("memory:repl-turns");
  const auto read = handle_cua_repl_call(second.context, {{"code", "nodeRepl.write(String(kept))"}});
  ASSERT_TRUE(read) << read.error();
  // The quote before 42 ties the match to the start of a JSON string, not to digits somewhere else
  // in the envelope.
  EXPECT_NE(read->dump().find("\"42"), std::string::npos) << read->dump();
  EXPECT_EQ(read->dump().find(docs), std::string::npos) << "the docs came with the first cell only";
  EXPECT_TRUE(std::holds_alternative<CuaStarted>(second.record->events.front()));

  second.stop.request_stop();
  // The stop is seen before the kernel is touched, hence plain "Stopped" and not the text that
  // reports a reset context.
  EXPECT_EQ(handle_cua_repl_call(second.context, {{"code", "1"}}).error(), "Stopped");
  // The registry outlives the turns, so the kernel has to be removed explicitly.
  cua_kernel_registry().remove(second.context.kernel_key);
}

}  // namespace
}  // namespace tarvo::cua_client
