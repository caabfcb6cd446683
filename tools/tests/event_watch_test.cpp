/*
 * Checks how an event watch matches and hands out events, first by direct calls and then through
 * the harness program. The watch takes each event as a name, a payload and a line of text, and an
 * await gives back the line of a matching event or nothing at its timeout. Events that no await
 * has taken stay held, so an await may come before or after its event. The last test feeds a
 * script of input lines to the harness and compares its answers.
 */
#include "tools/tarvo-harness/event_watch.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::harness::EventWatch;

TEST(EventWatch, APayloadMatchesWhenItHoldsEveryMemberWithAnEqualValue) {
  struct Case {
    const char* payload;
    const char* match;
    bool matches;
  };
  // Members are compared whole: an extra "b" inside "status" spoils the match, while an extra
  // member at the top level does not. An empty match accepts even a payload that is a plain
  // string.
  const Case cases[] = {
      {R"({"kind":"text_delta","stream_id":"s2","delta":"a"})", R"({"kind":"text_delta","stream_id":"s2"})", true},
      {R"({"kind":"text_delta","stream_id":"s1"})", R"({"kind":"text_delta","stream_id":"s2"})", false},
      {R"({"kind":"text_delta"})", R"({"kind":"text_delta","stream_id":"s2"})", false},
      {R"({"kind":"done","status":{"a":[1,2]}})", R"({"status":{"a":[1,2]}})", true},
      {R"({"kind":"done","status":{"a":[1,2],"b":3}})", R"({"status":{"a":[1,2]}})", false},
      {R"({"version":2})", R"({"version":2})", true},
      {R"({"version":"2"})", R"({"version":2})", false},
      {R"("Settings")", R"({})", true},
      {R"(null)", R"({"kind":"done"})", false},
      {R"(["kind","done"])", R"({"kind":"done"})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarvo::harness::payload_matches(json::parse(c.payload), json::parse(c.match)), c.matches)
        << c.payload << " against " << c.match;
  }
}

TEST(EventWatch, EachAwaitTakesTheOldestUntakenMatchingEventEarlierOrLater) {
  EventWatch watch;
  watch.seen("tarvo://chat-stream", {{"kind", "text_delta"}, {"stream_id", "s1"}}, "first");
  watch.seen("tarvo://history-changed", {{"kind", "text_delta"}, {"stream_id", "s2"}}, "other name");
  watch.seen("tarvo://chat-stream", {{"kind", "text_delta"}, {"stream_id", "s2"}}, "second");

  // With a zero timeout these awaits can be met only by events already held. The third finds both
  // deltas taken and runs out its 20 ms.
  const json delta{{"kind", "text_delta"}};
  EXPECT_EQ(watch.await("tarvo://chat-stream", delta, 0ms), "first");
  EXPECT_EQ(watch.await("tarvo://chat-stream", delta, 0ms), "second");
  EXPECT_EQ(watch.await("tarvo://chat-stream", delta, 20ms), std::nullopt);

  // Whether the other thread starts waiting before or after the two calls below, the result is the
  // same, because events are kept.
  auto waiting = std::async(std::launch::async, [&] { return watch.await("tarvo://chat-stream", delta, 20s); });
  watch.seen("tarvo://chat-stream", {{"kind", "done"}}, "not this one");
  watch.seen("tarvo://chat-stream", {{"kind", "text_delta"}}, "later");
  EXPECT_EQ(waiting.get(), "later");
  // The event that the delta await passed over is still held, and an empty match takes it.
  EXPECT_EQ(watch.await("tarvo://chat-stream", json::object(), 0ms), "not this one");
}

TEST(HarnessAwaitEvent, ANoWaitAnswerComesLaterAndAnAwaitFindsTheEventItSent) {
  tarvo::testing::TempDir home;
  const auto run = tarvo::testing::run_harness(home,
                                               R"({"cmd":"open_main_window","args":{"tab":"settings"},"nowait":true})"
                                               "\n"
                                               R"({"await_event":"tarvo://main-tab","timeout_ms":60000})"
                                               "\n"
                                               R"({"await_event":"tarvo://main-tab","timeout_ms":100})"
                                               "\n"
                                               R"({"await_event":"tarvo://main-tab","match":[1],"timeout_ms":100})"
                                               "\n"
                                               R"({"cmd":"version","nowait":"yes"})"
                                               "\n"
                                               R"({"cmd":"version","nowait":true})"
                                               "\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  std::vector<std::string> answers;
  // Event lines are dropped because their place among the answers is not fixed. An await's answer
  // begins with "await_event", so it stays.
  for (const auto& line : run.lines) {
    if (!line.starts_with(R"({"event")")) answers.push_back(line);
  }
  // The answers of "nowait" lines come whenever they come; everything else
  // in input order.
  const std::vector<std::string> later = {R"({"cmd":"open_main_window","reply":null})",
                                          R"({"cmd":"version","reply":"0.1.13"})"};
  // Counting must come before erasing, since the erase removes every equal line and would hide a
  // duplicate.
  for (const auto& answer : later) {
    EXPECT_EQ(std::count(answers.begin(), answers.end(), answer), 1) << answer;
    std::erase(answers, answer);
  }
  const std::vector<std::string> expected = {
      R"({"await_event":"tarvo://main-tab","reply":{"event":"tarvo://main-tab","target":"main","payload":"settings"}})",
      R"({"line":3,"harness_error":"no event \"tarvo://main-tab\" matching {} within 100 ms"})",
      R"({"line":4,"harness_error":"\"match\" must be an object"})",
      R"({"line":5,"harness_error":"\"nowait\" must be a boolean"})",
  };
  EXPECT_EQ(answers, expected);
}

}  // namespace
