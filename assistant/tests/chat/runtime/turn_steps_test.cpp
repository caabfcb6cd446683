/*
 * Checks the small helpers a chat turn is built from, mostly with tables of inputs and expected
 * values. The first tests cover pure conversions of model output, plan steps and failures into
 * text or JSON. The later ones depend on state around the call: the thread's current timing log,
 * its sandbox slot and the turn's stop token. Those tests also check what happens when that state
 * is absent, already stopped or cleared again.
 */
#include "assistant/chat/runtime/turn_steps.hpp"

#include "documents/tests/timing/manual_timing_clock.hpp"
#include "sandbox/thread_context.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(MessageContent, TextAndRefusalPartsJoinInOrder) {
  // Text and refusal flag are expected separately because they follow different rules. The text
  // comes from a part's fields, while the flag depends on the part's type alone:
  // {"text":5,"refusal":"R"} yields "R" but no refusal, and a bare refusal type yields the flag
  // with empty text.
  struct Case {
    const char* name;
    json content;
    std::string text;
    bool refusal;
  };
  const Case cases[] = {
      {"no parts", json::array(), "", false},
      {"text then a refusal",
       json::parse(R"([{"type":"output_text","text":"Hello "},{"type":"refusal","refusal":"I can't help."}])"),
       "Hello I can't help.", true},
      {"a part with both gives its text", json::parse(R"([{"text":"T","refusal":"R"}])"), "T", false},
      {"a text that is not a string gives way to the refusal", json::parse(R"([{"text":5,"refusal":"R"}])"), "R",
       false},
      {"parts without either add nothing", json::parse(R"(["plain",3,null,{"type":"output_text"},{"text":null}])"),
       "", false},
      {"a refusal part is seen by its type alone", json::parse(R"([{"type":"refusal"}])"), "", true},
      {"content that is not an array", json::parse(R"({"text":"x","type":"refusal"})"), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_content_text(c.content), c.text) << c.name;
    EXPECT_EQ(message_content_has_refusal(c.content), c.refusal) << c.name;
  }
}

TEST(PlanStepStatuses, EachStepGetsItsPositionAndItsStatusOrNull) {
  struct Case {
    const char* steps;
    const char* statuses;
  };
  // Positions count from 1 and include entries without a usable status. The number 7, a plain
  // string and null each still take up an index, so later steps keep their numbers. Steps that are
  // not an array give an empty list.
  const Case cases[] = {
      {R"([{"step":"a","status":"completed"},{"step":"b"},{"step":"c","status":"pending"}])",
       R"([{"index":1,"status":"completed"},{"index":2,"status":null},{"index":3,"status":"pending"}])"},
      {R"([{"status":7},"text",null])",
       R"([{"index":1,"status":null},{"index":2,"status":null},{"index":3,"status":null}])"},
      {R"([])", R"([])"},
      {R"({"status":"completed"})", R"([])"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_step_statuses(json::parse(c.steps)), json::parse(c.statuses)) << c.steps;
}

TEST(TurnFailures, EachCarriesItsTextAndTheDefaultCode) {
  // The detail and the message can differ. The missing response id is named only in the detail,
  // while its message is a general request to try again; the tool failure has the same text in
  // both.
  struct Case {
    ChatError error;
    std::string detail;
    std::string message;
  };
  const Case cases[] = {
      {missing_response_id_failure(), "native tool response did not include a response id",
       "request failed, try again..."},
      {cua_repl_setup_failure("storage error: disk I/O error"), "tool `cua_repl` failed: storage error: disk I/O error",
       "tool `cua_repl` failed: storage error: disk I/O error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.detail(), c.detail);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(chat_failure_code(c.error), "request_failed");
  }
  const ChatError setup = cua_repl_setup_failure("x");
  // Beyond the wording, the failure must hold the ToolFailed alternative, so that code can read
  // the tool's name without parsing the message.
  const auto* tool = setup.get_if<ChatError::ToolFailed>();
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->tool, "cua_repl");
}

TEST(ToolCallStandIns, UnreadableArgumentsAndUnwritableResultsHaveFixedForms) {
  const std::string reader_error =
      "Invalid tool arguments JSON: expected value at line 1 column 1. No tool was executed";
  // The reader's text can be pasted into the expected JSON as it stands because it contains no
  // quotes or backslashes that would need escaping.
  EXPECT_EQ(invalid_arguments_object(reader_error).dump(), R"({"__invalid_tool_arguments":")" + reader_error + R"("})");
  EXPECT_EQ(empty_object_text(), "{}");
}

TEST(SequentialExecuteStage, OpensToolExecuteWithTheToolAndCallIdOnly) {
  // This call comes before any log is made current on the thread, so it yields an empty stage. It
  // also leaves no event behind, as the single stage.start expected below confirms.
  EXPECT_TRUE(start_sequential_execute_stage("read_file", "call_0").empty()) << "no log, no stage";

  tarvo::testing::TempDir dir;
  documents::testing::DiagnosticsCapture diagnostics;
  auto handle = documents::task_timing_open(dir / "logs", "chat", 7, "gpt-test", {nullptr, documents::kHeartbeatPeriod, diagnostics.sink()});
  {
    // The guard makes the log current for this block only. Both it and the stage are gone before
    // the handle itself is finished.
    auto scope = documents::task_timing_set_current(handle.log());
    auto stage = start_sequential_execute_stage("read_file", "call_1");
    EXPECT_FALSE(stage.empty());
    // The exit code is given at the end of the stage, so it must not show up in the start event's
    // metadata checked below.
    stage.finish("ok", {{"exit_code", nullptr}});
  }
  handle.finish("ok");
  const auto folder = documents::task_timing_folder(*handle.log());
  ASSERT_TRUE(folder);
  const auto starts = documents::testing::events_named(documents::testing::read_events(*folder / documents::kEventsFileName), "stage.start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["data"]["stage"], "tool.execute");
  EXPECT_EQ(starts[0]["data"]["metadata"], (json{{"call_id", "call_1"}, {"tool", "read_file"}}));
}

TEST(TurnToolHandler, TheShellToolsRunUnderTheTurnsStopTokenAndNothingElseDoes) {
  tarvo::testing::TempDir dir;
  auto store = store::open_store_at(dir / "tarvo.db");
  ASSERT_TRUE(store) << store.error().message();
  struct Case {
    const char* tool;
    bool sandboxed;
  };
  // Names are matched exactly, including case: "Shell" is not treated as the shell tool.
  const Case cases[] = {{"shell", true}, {"write_stdin", true}, {"read_file", false}, {"Shell", false}};
  for (const Case& c : cases) {
    std::stop_source turn;
    // Stopping the turn beforehand makes its token recognisable: a fresh, unrelated token in the
    // slot would report no stop. It also shows that the handler is still called for a turn already
    // stopped.
    turn.request_stop();
    // Stays empty when the handler finds no sandbox context, which tells that case apart from a
    // context whose token has not been stopped.
    std::optional<std::stop_token> seen;
    const ToolHandler handler = [&](store::Connection&, json arguments) -> tl::expected<json, std::string> {
      seen = sandbox::thread_sandbox_context();
      return arguments;
    };
    auto output = run_turn_tool_handler(c.tool, handler, store->connection, {{"n", 1}}, turn.get_token());
    ASSERT_TRUE(output) << c.tool;
    EXPECT_EQ(*output, (json{{"n", 1}})) << c.tool;
    EXPECT_EQ(seen.has_value(), c.sandboxed) << c.tool;
    if (seen) {
      EXPECT_TRUE(seen->stop_requested()) << "the command sees the turn's stop";
    }
    EXPECT_FALSE(sandbox::thread_sandbox_context()) << c.tool << ": the thread's slot is empty again";
  }
}

TEST(CancellableDelay, EndsAsElapsedOrCancelledByTheTurnsToken) {
  struct Case {
    const char* name;
    bool stopped_before;
    std::chrono::nanoseconds duration;
    DelayOutcome outcome;
  };
  // A stop takes precedence over an elapsed wait, even for a duration of zero. The longest
  // duration is about 292 years in nanoseconds, so adding it to the current time would overflow a
  // signed 64-bit count.
  const Case cases[] = {
      {"nothing to wait for", false, 0ns, DelayOutcome::kElapsed},
      {"stopped, nothing to wait for", true, 0ns, DelayOutcome::kCancelled},
      {"stopped before a long wait", true, std::chrono::hours(1), DelayOutcome::kCancelled},
      {"the longest wait there is, stopped", true, std::chrono::nanoseconds::max(), DelayOutcome::kCancelled},
      {"a short wait", false, 20ms, DelayOutcome::kElapsed},
  };
  for (const Case& c : cases) {
    std::stop_source turn;
    if (c.stopped_before) turn.request_stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cancellable_delay(c.duration, turn.get_token()), c.outcome) << c.name;
    const auto took = std::chrono::steady_clock::now() - start;
    // A wait that runs its course has only a lower bound, since a busy machine may wake the thread
    // late. The upper bound further down applies to stopped cases, where an hour's wait must end
    // early.
    if (c.outcome == DelayOutcome::kElapsed) {
      EXPECT_GE(took, c.duration) << c.name;
    }
    if (c.stopped_before) {
      EXPECT_LT(took, 10s) << c.name;
    }
  }
  EXPECT_EQ(cancellable_delay(0ns, std::stop_token{}), DelayOutcome::kElapsed) << "a token that cannot stop";
}

TEST(CancellableDelay, AStopFromAnotherThreadEndsALongWait) {
  std::stop_source turn;
  const auto start = std::chrono::steady_clock::now();
  // The stop may come before the wait begins or during it; both must give the cancelled outcome,
  // so the test needs no synchronisation. The thread is declared after the stop source and is
  // therefore joined before the source is destroyed.
  std::jthread canceller([&turn] { turn.request_stop(); });
  EXPECT_EQ(cancellable_delay(std::chrono::hours(1), turn.get_token()), DelayOutcome::kCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace tarvo::assistant
