/*
 * Runs the heartbeat thread of a timing log against a clock moved by hand, then reads the events
 * file back to check what each beat recorded. The fixture opens the log and waits until the thread
 * is parked; from there a test moves the clock, waits for the next park, and only then trusts the
 * file. Thread, log and test share one clock object, so no test sleeps. The last test needs no
 * thread: it calls the event builder directly with chosen times.
 */
#include "documents/timing/timing_heartbeat.hpp"

#include "documents/tests/timing/manual_timing_clock.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <stdexcept>

namespace tarvo::documents {
namespace {

using nlohmann::json;
using testing::DiagnosticsCapture;
using testing::ManualTimingClock;
using testing::events_named;
using testing::read_events;
using namespace std::chrono_literals;

// Every test drives the heartbeat thread through the manual clock: a wait
// counted by the clock means the thread is parked, so each advance() is seen
// by exactly one wait.
class TimingHeartbeatTest : public ::testing::Test {
 protected:
  // Call this before beat() or heartbeats(): it sets folder_ and returns once the thread's first
  // wait has begun. A clock moved earlier could shift the first deadline and make the beat counts
  // wrong. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  TaskTimingHandle open() {
    auto handle = task_timing_open(dir_ / "logs", "chat", 1, "gpt-test", {clock_, kHeartbeatPeriod, diagnostics_.sink()});
    folder_ = task_timing_folder(*handle.log()).value();
    EXPECT_TRUE(clock_->wait_for_waits_started(1)) << "the heartbeat thread starts waiting";
    return handle;
  }

  // Moves the clock past one heartbeat deadline and waits until the beat is
  // written (the thread has begun its next wait).
  void beat(int waits_after, std::chrono::nanoseconds step = kHeartbeatPeriod) {
    // waits_after is the total number of waits since the log opened, not an increase. open()
    // accounts for wait 1, so the first beat passes 2 and the next 3.
    clock_->advance(step);
    ASSERT_TRUE(clock_->wait_for_waits_started(waits_after));
  }

  // Reads the events file again on each call, so the result holds what was written up to that
  // moment.
  std::vector<json> heartbeats() const { return events_named(read_events(folder_ / kEventsFileName), "heartbeat"); }

  tarvo::testing::TempDir dir_;
  std::shared_ptr<ManualTimingClock> clock_ = std::make_shared<ManualTimingClock>();
  DiagnosticsCapture diagnostics_;
  std::filesystem::path folder_;
};

TEST_F(TimingHeartbeatTest, StageHeldSixSecondsGetsOneHeartbeatAndNoneAfterTheEnd) {
  auto handle = open();
  {
    auto scope = task_timing_set_current(handle.log());
    // The round is stored with the stage, which is why it shows up inside active_stages although
    // the beat's own round is null.
    task_timing_set_round(2);
    auto stage = task_timing_stage("model.request", json::object());
    beat(2);
    // The stage has now run 5 s to the beat plus this 1 s, hence 6000 ms at its end. The next
    // deadline is 4 s away, so no second beat falls due.
    clock_->advance(1s);
    stage.finish_ok();
  }
  handle.finish("ok");
  ASSERT_TRUE(clock_->wait_for_stops_seen(1)) << "the finish stops the thread";
  // Four periods pass after the thread has stopped; a thread still running would add beats to the
  // count checked below.
  clock_->advance(20s);

  const auto events = read_events(folder_ / kEventsFileName);
  const auto beats = events_named(events, "heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0]["round"], nullptr) << "the heartbeat thread has no current log";
  EXPECT_EQ(beats[0]["data"], json::parse(R"({"active_stages":[{"elapsed_ms":5000,"round":2,"span_id":1,
                                               "stage":"model.request","tool":null}]})"));
  EXPECT_EQ(events.back()["event"], "turn.end");
  EXPECT_EQ(events_named(events, "stage.end")[0]["data"]["duration_ms"], 6000);
}

TEST_F(TimingHeartbeatTest, EachBeatListsTheStagesOpenAtThatMoment) {
  auto handle = open();
  auto scope = task_timing_set_current(handle.log());
  beat(2);  // nothing running yet
  auto reading = task_timing_stage("tool.execute", {{"tool", "read_file"}});
  // One second does not reach the deadline, so the thread stays in its second wait. The 4 s step
  // below completes the period: the first stage is then 5000 ms old and the second 4000 ms.
  clock_->advance(1s);
  auto waiting = task_timing_stage("http.wait_headers", json::object());
  beat(3, 4s);
  reading.finish_ok();
  waiting.finish_ok();
  beat(4);
  handle.finish("ok");

  const auto beats = heartbeats();
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_EQ(beats[0]["data"]["active_stages"], json::array());
  auto active = beats[1]["data"]["active_stages"];
  // Sorted by span so that the comparison does not depend on the order in which the beat lists
  // open stages.
  std::sort(active.begin(), active.end(), [](const json& a, const json& b) { return a["span_id"] < b["span_id"]; });
  EXPECT_EQ(active, json::parse(R"([{"elapsed_ms":5000,"round":0,"span_id":1,"stage":"tool.execute","tool":"read_file"},
                                    {"elapsed_ms":4000,"round":0,"span_id":2,"stage":"http.wait_headers",
                                     "tool":null}])"));
  EXPECT_EQ(beats[2]["data"]["active_stages"], json::array());
}

TEST_F(TimingHeartbeatTest, TurnShorterThanOnePeriodWritesNoHeartbeat) {
  auto handle = open();
  // One millisecond short of the deadline, the edge at which a beat must not yet appear.
  clock_->advance(kHeartbeatPeriod - 1ms);
  handle.finish("ok");
  ASSERT_TRUE(clock_->wait_for_stops_seen(1));
  EXPECT_TRUE(heartbeats().empty());
}

TEST_F(TimingHeartbeatTest, UnusableLockSilencesBeatsAndDroppingTheLogEndsTheThread) {
  {
    auto handle = open();
    try {
      auto state = handle.log()->state.lock();
      // Thrown while the guard is held, so the guard is released during unwinding and the state
      // counts as unusable afterwards. The two beats below still advance the wait count: the
      // thread keeps its rhythm but writes nothing.
      throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    beat(2);
    beat(3);
    EXPECT_TRUE(heartbeats().empty());
  }  // the finish is skipped; the last holder lets go and its stop sender goes with it
  EXPECT_TRUE(clock_->wait_for_stops_seen(1));
}

TEST(HeartbeatEventJson, ElapsedTimeIsWholeMillisecondsAndNeverNegative) {
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  struct Case {
    std::chrono::nanoseconds after;
    uint64_t elapsed_ms;
    std::optional<std::string> tool;
    json tool_json;
  };
  // 1999999 ns is one nanosecond short of 2 ms and gives 1, so the value is cut, not rounded. A
  // moment 5 s before the start gives 0, which also keeps the unsigned field from wrapping. A
  // stage without a tool gives a JSON null.
  for (const auto& c : std::vector<Case>{{1999999ns, 1, "shell", "shell"},
                                         {2s, 2000, "shell", "shell"},
                                         {-5s, 0, "shell", "shell"},
                                         {2500ms, 2500, std::nullopt, nullptr}}) {
    const OpenStage stage{"tool.execute", c.tool, start, 4};
    // The expected object stands in its own parentheses because the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(heartbeat_event_json(9, stage, start + c.after),
              (json{{"elapsed_ms", c.elapsed_ms}, {"round", 4}, {"span_id", 9}, {"stage", "tool.execute"},
                    {"tool", c.tool_json}}));
  }
}

}  // namespace
}  // namespace tarvo::documents
