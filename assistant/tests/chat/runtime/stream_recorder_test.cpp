/*
 * Feeds stream events one by one through the recorder and compares two outcomes: the events
 * forwarded to the window and the record kept for the turn. The fixture's sink ties both together,
 * writing answer text, reasoning and tool activity into one record while a callback appends each
 * event to a list. Events are applied in sequence and their order matters, because a result or a
 * sandbox set-up is attached to a call that an earlier event started.
 */
#include "assistant/chat/runtime/stream_recorder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Member order matters here: the sink is built from the record's fields and the callback, so it is
// declared after them. The tests read the record directly, which works because the sink writes
// through to it.
class StreamRecorderTest : public ::testing::Test {
 protected:
  void record(json event) { record_and_emit_stream_event(sink_, std::move(event)); }

  static json reasoning(std::string_view id, std::string_view text, std::string_view phase, std::uint64_t elapsed) {
    return {{"kind", "reasoning"},
            {"summary", {{"id", id}, {"text", text}, {"phase", phase}, {"elapsed_ms", elapsed}}}};
  }
  static json started(std::string_view name, json arguments) {
    return {{"kind", "tool_call_start"}, {"name", name}, {"arguments", std::move(arguments)}};
  }
  // Carries only the tool's name and no call id, so the recorder has to pair results with calls by
  // name and order.
  static json result(std::string_view name, json summary) {
    return {{"kind", "tool_call_result"}, {"name", name}, {"summary", std::move(summary)}};
  }

  StreamRecord kept_;
  std::vector<json> window_;
  const TurnEventSink events_ = [this](json event) { window_.push_back(std::move(event)); };
  const StreamSinkContext sink_{kept_.answer_text, kept_.reasoning, kept_.tool_activity, events_};
};

TEST_F(StreamRecorderTest, KeepsWhatTheWindowIsShownAndForwardsEveryEvent) {
  // The text deltas "Hel", "" and "lo" add up to "Hello"; appending the full text of the done
  // event as well would give "HelloHello". The second r1 update replaces the first but keeps its
  // place before r2. The first read_file result comes before any start and is dropped.
  const std::vector<json> events = {
      {{"kind", "response_format"}, {"version", 2}},
      {{"kind", "text_delta"}, {"delta", "Hel"}},
      reasoning("r1", "Look", "in_progress", 10),
      reasoning("r2", "Other", "in_progress", 5),
      {{"kind", "text_delta"}, {"delta", ""}},
      reasoning("r1", "Looking at files", "completed", 40),
      result("read_file", {{"ok", "never started"}}),
      started("read_file", {{"path", "/a"}}),
      {{"kind", "tool_call_pending"}, {"name", "read_file"}},
      started("list_dir", {{"path", "/"}}),
      started("read_file", {{"path", "/b"}}),
      result("read_file", {{"bytes", 1}}),
      result("read_file", {{"bytes", 2}}),
      result("read_file", {{"bytes", 3}}),
      {{"kind", "text_delta"}, {"delta", "lo"}},
      {{"kind", "done"}, {"full_text", "Hello"}, {"status", "completed"}},
  };
  for (const auto& event : events) record(event);

  EXPECT_EQ(window_, events);
  EXPECT_EQ(kept_.answer_text, "Hello");
  EXPECT_EQ(kept_.reasoning, (std::vector<ReasoningSummaryUpdate>{{"r1", "Looking at files", "completed", 40},
                                                                  {"r2", "Other", "in_progress", 5}}));
  // Results go to the earliest call of the same name still without one,
  // whatever came between; a result nobody waits for changes nothing.
  EXPECT_EQ(kept_.tool_activity,
            (std::vector<json>{
                {{"name", "read_file"}, {"arguments", {{"path", "/a"}}}, {"result_summary", {{"bytes", 1}}}},
                {{"name", "list_dir"}, {"arguments", {{"path", "/"}}}},
                {{"name", "read_file"}, {"arguments", {{"path", "/b"}}}, {"result_summary", {{"bytes", 2}}}},
            }));
}

// A set-up's end is kept with the shell call that made it, as the call's
// stored activity shows it after a reload: a failure with its wording and
// repair, a completion; the start and a set-up that never began are not
// kept, and no call but the running shell call takes one.
TEST_F(StreamRecorderTest, TheSandboxSetUpsEndIsKeptWithTheShellCallThatMadeIt) {
  // The extra fields are merged into the top level of the event, beside kind and phase.
  const auto setup = [](std::string_view phase, json extra = json::object()) {
    json event{{"kind", "sandbox_setup"}, {"phase", phase}};
    event.update(extra);
    return event;
  };
  const json failed = setup("failed", {{"message", "Existing Tarvo Shell accounts have no record"},
                                       {"repair", "rm -r '/home/u/.local/state/tarvo-shell/accounts'"}});
  // The failure arrives while read_file is the newest call, so attaching it to the last entry
  // would be wrong; it belongs to the shell call running "id". The "ls" call already has its
  // result and takes nothing, and "pwd" only sees the phases started and skipped, which leave no
  // trace.
  const std::vector<json> events = {
      setup("completed"),  // no shell call yet
      started("shell", {{"command", "ls"}}),
      result("shell", {{"exit_code", 0}}),
      started("shell", {{"command", "id"}}),
      started("read_file", {{"path", "/a"}}),
      setup("started"),
      failed,
      result("shell", {{"error", "sandbox"}}),
      started("shell", {{"command", "pwd"}}),
      setup("started"),
      setup("skipped"),
      result("shell", {{"exit_code", 1}}),
      started("shell", {{"command", "true"}}),
      setup("started"),
      setup("completed"),
  };
  for (const auto& event : events) record(event);

  EXPECT_EQ(window_, events);
  // The stored set-up has the phase, plus message and repair if the event had them, but not the
  // event's kind. The last shell call has no result yet and still keeps its completed set-up.
  EXPECT_EQ(kept_.tool_activity,
            (std::vector<json>{
                {{"name", "shell"}, {"arguments", {{"command", "ls"}}}, {"result_summary", {{"exit_code", 0}}}},
                {{"name", "shell"},
                 {"arguments", {{"command", "id"}}},
                 {"sandbox_setup",
                  {{"phase", "failed"}, {"message", failed["message"]}, {"repair", failed["repair"]}}},
                 {"result_summary", {{"error", "sandbox"}}}},
                {{"name", "read_file"}, {"arguments", {{"path", "/a"}}}},
                {{"name", "shell"}, {"arguments", {{"command", "pwd"}}}, {"result_summary", {{"exit_code", 1}}}},
                {{"name", "shell"}, {"arguments", {{"command", "true"}}}, {"sandbox_setup", {{"phase", "completed"}}}},
            }));
}

}  // namespace
}  // namespace tarvo::assistant
