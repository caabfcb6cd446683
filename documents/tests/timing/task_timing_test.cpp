/*
 * Drives a turn's timing log through its public calls and checks what it leaves behind: the lines
 * of the events file, the summary, the diagnostics payload and, for failures, the program log. A
 * test usually opens a handle, makes its log current on the thread through a scope, runs stages
 * and marks, finishes the handle and only then reads the files back. The fixture's manual clock
 * moves only when a test advances it, so durations and timestamps are compared exactly. The
 * current log and its round belong to a thread, while the counter in the trace ids and the program
 * log are shared by the whole process, so tests that redirect the program log set it back.
 */
#include "documents/timing/task_timing.hpp"

#include "common/logging/logging.hpp"
#include "documents/tests/timing/manual_timing_clock.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarvo::documents {
namespace {

using nlohmann::json;
using testing::DiagnosticsCapture;
using testing::ManualTimingClock;
using testing::events_named;
using testing::read_events;
using testing::read_raw_lines;
using testing::read_text;
using namespace std::chrono_literals;

// The manual clock's wall time before any advance, in milliseconds. A test that opens its log
// before moving the clock finds exactly this value as the start time.
constexpr uint64_t kWallStartMs = ManualTimingClock::kWallStart.count();

// The ordered parser keeps the keys as they stand in the text. The plain json type sorts them, so
// it would report sorted keys even for a line written in another order.
std::vector<std::string> keys_in_written_order(const std::string& line) {
  std::vector<std::string> keys;
  const auto parsed = nlohmann::ordered_json::parse(line);
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  return keys;
}

// Logs opened by one test share the clock and the list of diagnostics, since the options pass on
// shared pointers to both. The sink therefore collects the payloads of all handles the test ends,
// dropped ones included.
class TaskTimingTest : public ::testing::Test {
 protected:
  TaskTimingOptions options() { return {clock_, kHeartbeatPeriod, diagnostics_.sink()}; }

  TaskTimingHandle open_with_folder() { return task_timing_open(logs(), "chat", 7, "gpt-test", options()); }
  // Without a folder the turn writes no files, but its payload is still handed to the sink, which
  // is enough for tests that look at diagnostics or the current log.
  TaskTimingHandle open_without_folder() { return task_timing_open(std::nullopt, "chat", 7, "gpt-test", options()); }

  // The folder is named but not created here, so a test can put a plain file in its place before a
  // log is opened.
  std::filesystem::path logs() const { return dir_ / "logs"; }
  static std::filesystem::path folder_of(const TaskTimingHandle& handle) {
    auto folder = task_timing_folder(*handle.log());
    EXPECT_TRUE(folder.has_value());
    // A missing folder is recorded as a failure and gives an empty path, where reading the empty
    // optional would throw or be undefined.
    return folder.value_or(std::filesystem::path());
  }
  static std::vector<json> events_of(const TaskTimingHandle& handle) {
    return read_events(folder_of(handle) / kEventsFileName);
  }
  static json summary_of(const TaskTimingHandle& handle) {
    // The summary must have been written before this is called: an absent file reads as empty
    // text, on which the parser throws.
    return json::parse(read_text(folder_of(handle) / kSummaryFileName));
  }
  const std::vector<json>& diagnostics() const { return *diagnostics_.payloads; }

  // The program log, written to a file for the test to read.
  std::filesystem::path capture_program_log() {
    const auto file = dir_ / "program.log";
    // This redirects the log of the whole process, not just of one test. The caller flushes before
    // reading the file and then calls init_logging with empty options, so that later tests do not
    // log into a folder that is gone.
    common::init_logging({.log_file = file});
    return file;
  }
  static std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  tarvo::testing::TempDir dir_;
  std::shared_ptr<ManualTimingClock> clock_ = std::make_shared<ManualTimingClock>();
  DiagnosticsCapture diagnostics_;
};

TEST_F(TaskTimingTest, FirstLineIsTurnStartWithSortedKeysAndLinesAreNumbered) {
  auto handle = open_with_folder();
  {
    auto scope = task_timing_set_current(handle.log());
    task_timing_turn_context(*handle.log(), 7, "gpt-test", true);
  }
  handle.finish("ok");

  const auto lines = read_raw_lines(folder_of(handle) / kEventsFileName);
  // One line each for turn.start, turn.context and turn.end.
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::string> envelope = {"data", "elapsed_ms", "event", "round", "schema_version", "seq",
                                             "timestamp_ms", "trace_id"};
  for (const auto& line : lines) {
    EXPECT_EQ(keys_in_written_order(line), envelope) << line;
    // Parsing and dumping again gives the same text only if the line has no extra blanks.
    EXPECT_EQ(nlohmann::ordered_json::parse(line).dump(), line) << "compact, in written order";
  }
  EXPECT_EQ(keys_in_written_order(nlohmann::ordered_json::parse(lines[0])["data"].dump()),
            (std::vector<std::string>{"conversation_id", "model", "source"}));

  const auto events = events_of(handle);
  EXPECT_EQ(events[0]["event"], "turn.start");
  EXPECT_EQ(events[0]["schema_version"], 1);
  // The opening line is written before the log is current on the thread, so its round is null. The
  // context line is written inside the scope and gets 0, the round that holds until one is set.
  EXPECT_EQ(events[0]["round"], nullptr);
  EXPECT_EQ(events[0]["timestamp_ms"], kWallStartMs);
  EXPECT_EQ(events[0]["trace_id"], handle.log()->trace_id);
  EXPECT_EQ(events[0]["data"], (json{{"conversation_id", 7}, {"model", "gpt-test"}, {"source", "chat"}}));
  EXPECT_EQ(events[1]["event"], "turn.context");
  EXPECT_EQ(events[1]["round"], 0) << "written by the turn's own thread";
  EXPECT_EQ(events[1]["data"], (json{{"conversation_id", 7}, {"model", "gpt-test"}, {"streaming", true}}));
  EXPECT_EQ(events[2]["event"], "turn.end");
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["seq"], i + 1);
}

TEST_F(TaskTimingTest, LogsOpenedInTheSameMillisecondGetDistinctTraceIds) {
  auto first = open_without_folder();
  auto second = open_without_folder();
  // A trace id is the wall time in milliseconds, the process id and a counter, joined by dashes.
  // The clock stands still between the two opens, so only the counter can tell them apart.
  const std::string prefix = std::to_string(kWallStartMs) + "-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(first.log()->trace_id.starts_with(prefix)) << first.log()->trace_id;
  ASSERT_TRUE(second.log()->trace_id.starts_with(prefix)) << second.log()->trace_id;
  // The counters are compared as numbers, because as text the step from 9 to 10 would change the
  // length.
  EXPECT_EQ(std::stoull(second.log()->trace_id.substr(prefix.size())),
            std::stoull(first.log()->trace_id.substr(prefix.size())) + 1);
}

TEST_F(TaskTimingTest, UnwritableLogsFolderLeavesTheTurnRunningWithoutFiles) {
  const auto program_log = capture_program_log();
  // A plain file at this path makes creating the folder fail for every user, whereas removed write
  // permission would not stop root.
  std::ofstream(logs()) << "a file where the folder should be";
  auto handle = open_with_folder();
  EXPECT_FALSE(task_timing_folder(*handle.log()).has_value());
  {
    auto scope = task_timing_set_current(handle.log());
    task_timing_stage("tool.execute", {{"tool", "read_file"}}).finish_ok();
  }
  handle.finish("ok");
  // Flushing comes first so that the warning is in the file when it is read below.
  common::flush_logs();
  common::init_logging({});

  ASSERT_EQ(diagnostics().size(), 1u) << "handed over without any file";
  EXPECT_EQ(diagnostics()[0]["tools"][0]["name"], "read_file");
  // The four are turn.start, stage.start, stage.end and turn.end; the count goes on without a file
  // to write to.
  EXPECT_EQ(handle.log()->state.lock_ignoring_poison()->event_count, 4u) << "lines are counted, not written";
  EXPECT_EQ(occurrences(read_text(program_log), "Task timing log could not be opened; execution will continue"), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(logs()));
}

TEST_F(TaskTimingTest, ExistingEventsFileIsNeverOverwritten) {
  // The open counter is process-wide: learn its value, then take the next id.
  const std::string probe_id = open_without_folder().log()->trace_id;
  const auto dash = probe_id.rfind('-');
  // If the probe's id ends in -41, the next log gets the same time and process id and ends in -42.
  // No other log may be opened in between, or the prepared folder would not be the one that is
  // hit.
  const std::string next_id = probe_id.substr(0, dash + 1) + std::to_string(std::stoull(probe_id.substr(dash + 1)) + 1);
  std::filesystem::create_directories(logs() / next_id);
  std::ofstream(logs() / next_id / kEventsFileName) << "earlier turn\n";

  auto handle = open_with_folder();
  ASSERT_EQ(handle.log()->trace_id, next_id);
  // An events file that already exists makes the open fail as a whole: the log runs without a
  // folder, so finishing adds neither lines nor a summary next to the earlier turn's file.
  EXPECT_FALSE(task_timing_folder(*handle.log()).has_value());
  handle.finish("ok");
  EXPECT_EQ(read_text(logs() / next_id / kEventsFileName), "earlier turn\n");
  EXPECT_FALSE(std::filesystem::exists(logs() / next_id / kSummaryFileName));
}

TEST_F(TaskTimingTest, StageEndsExactlyOnceWhateverTheExitPath) {
  auto handle = open_with_folder();
  {
    auto scope = task_timing_set_current(handle.log());
    task_timing_set_round(2);
    {
      auto stage = task_timing_stage("http.wait_headers", {{"attempt", 1}});
      EXPECT_EQ(stage.span_id(), 1u) << "the first stage of a log";
      // The extra 999 microseconds show that durations are cut down to whole milliseconds: the
      // stage must report 1500, not 1501.
      clock_->advance(1500ms + 999us);
      stage.finish("ok", {{"status", 200}});
      // The first finish decides; this one must change neither the outcome nor the metadata and
      // must write no line.
      stage.finish("late", {{"ignored", true}});
    }  // dropped after finishing: nothing more
    {
      auto abandoned = task_timing_stage("http.response_body", json::object());
    }  // an early return: ended "interrupted"
    try {
      auto stage = task_timing_stage("tool.execute", {{"tool", "shell"}});
      // Unwinding destroys the stage before the handler runs, and its destructor writes the end
      // line.
      throw std::runtime_error("tool failed");
    } catch (const std::runtime_error&) {
    }
    task_timing_mark("model.first_text_delta", {{"chars", 3}});
  }
  handle.finish("ok");

  const auto events = events_of(handle);
  const auto starts = events_named(events, "stage.start");
  const auto ends = events_named(events, "stage.end");
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(starts[0]["data"],
            (json{{"metadata", {{"attempt", 1}}}, {"round", 2}, {"span_id", 1}, {"stage", "http.wait_headers"}}));
  EXPECT_EQ(starts[0]["round"], 2);
  EXPECT_EQ(ends[0]["data"], (json{{"duration_ms", 1500},
                                   {"metadata", {{"status", 200}}},
                                   {"outcome", "ok"},
                                   {"round", 2},
                                   {"span_id", 1},
                                   {"stage", "http.wait_headers"}}));
  // These are the abandoned stage and the one left by the exception. Neither was given closing
  // details, so their metadata is an empty object; the start line's metadata is not repeated.
  for (const auto& end : {ends[1], ends[2]}) {
    EXPECT_EQ(end["data"]["outcome"], "interrupted");
    EXPECT_EQ(end["data"]["metadata"], json::object());
  }
  EXPECT_EQ(ends[2]["data"]["span_id"], 3);
  const auto marks = events_named(events, "model.first_text_delta");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]["data"], (json{{"chars", 3}}));
  EXPECT_EQ(marks[0]["round"], 2);
}

TEST_F(TaskTimingTest, WithoutCurrentLogStagesAndMarksWriteNothing) {
  auto handle = open_with_folder();
  {
    auto stage = task_timing_stage("tool.execute", {{"tool", "read_file"}});
    // An empty stage still takes finish calls and destruction, so callers need not ask whether a
    // log is current.
    EXPECT_TRUE(stage.empty());
    stage.finish("ok", json::object());
    auto dropped = task_timing_stage("http.encode_request", json::object());
    task_timing_mark("tool.parallel_admission", {{"queue_ms", 1}});
    task_timing_message_persisted("user", 42);
    task_timing_set_round(9);
    EXPECT_EQ(task_timing_current_round(), 0u) << "a round needs a current log";
  }
  // With no current log the elapsed time is counted from the fallback, on the real steady clock
  // and not the manual one. Only a lower bound can be checked, as real time goes on between the
  // two lines.
  const auto fallback = std::chrono::steady_clock::now() - 2s;
  EXPECT_GE(turn_elapsed(fallback), 2000u);
  handle.finish("ok");

  const auto events = events_of(handle);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "turn.start");
  EXPECT_EQ(events[1]["event"], "turn.end");
}

TEST_F(TaskTimingTest, StatisticsCountOnlyTheExactOutcomeOkAsSuccess) {
  struct Case {
    json metadata;
    std::string outcome;
    uint64_t advance_ms;
  };
  // Case and trailing blanks matter: "OK" and "ok " count as failures. Metadata that is an array,
  // or whose tool is a number, adds to the stage's figures but to no tool's.
  const std::vector<Case> cases = {
      {{{"tool", "read_file"}}, "ok", 10},
      {{{"tool", "read_file"}}, "OK", 30},
      {{{"tool", "read_file"}}, "ok ", 20},
      {{{"tool", "list_dir"}}, "failed", 5},
      {{{"tool", 5}}, "ok", 1},  // no string tool: the stage statistics only
      {json::array({"tool"}), "ok", 1},
  };
  auto handle = open_with_folder();
  {
    auto scope = task_timing_set_current(handle.log());
    for (const auto& c : cases) {
      auto stage = task_timing_stage("tool.execute", c.metadata);
      clock_->advance(std::chrono::milliseconds(c.advance_ms));
      stage.finish(c.outcome, json::object());
    }
  }
  handle.finish("ok");

  const auto summary = summary_of(handle);
  // The total is 10 + 30 + 20 + 5 + 1 + 1 = 67, and the three stages that are not ok are "OK", "ok
  // " and "failed".
  EXPECT_EQ(summary["stages"], json::parse(R"([{"count":6,"max_ms":30,"non_ok_count":3,"stage":"tool.execute",
                                                 "total_ms":67}])"));
  // The read_file row adds up 10 + 30 + 20 = 60. Rows are sorted by name, so list_dir comes first
  // although it ran later.
  EXPECT_EQ(summary["tools"], json::parse(R"([{"count":1,"max_ms":5,"non_ok_count":1,"tool":"list_dir","total_ms":5},
                                              {"count":3,"max_ms":30,"non_ok_count":2,"tool":"read_file",
                                               "total_ms":60}])"));
}

TEST_F(TaskTimingTest, ModelRequestsAreRecordedInTheOrderTheyEnded) {
  auto handle = open_with_folder();
  {
    auto scope = task_timing_set_current(handle.log());
    task_timing_set_round(1);
    // This stage starts in round 1 and ends after the round has become 2; its record keeps the
    // round of its start.
    auto first = task_timing_stage("model.request", {{"model", "gpt-test"}});
    task_timing_set_round(2);
    auto second = task_timing_stage("model.request", json::object());
    clock_->advance(40ms);
    second.finish("http_error", {{"status", 500}});
    clock_->advance(10ms);
    first.finish_ok();
  }
  handle.finish("ok");

  // The second request lasts 40 ms and the first 40 + 10 = 50. The metadata comes from the finish
  // call, so the model given at the start of the first request does not appear.
  EXPECT_EQ(summary_of(handle)["model_requests"],
            json::parse(R"([{"duration_ms":40,"metadata":{"status":500},"outcome":"http_error","round":2},
                            {"duration_ms":50,"metadata":{},"outcome":"ok","round":1}])"));
}

TEST_F(TaskTimingTest, RequestIdsAreCollectedOnceAndBounded) {
  const std::string valid = "0123abcd-4567-89ef-ABCD-0123456789ab";
  ASSERT_EQ(valid.size(), 36u);
  struct Case {
    json details;
    bool collected;
  };
  // The order of the cases matters, since the second is turned down only because the first was
  // kept. The others fail by length, by a letter that is no hex digit, or by not being a string in
  // an object.
  const std::vector<Case> cases = {
      {{{"request_id", valid}}, true},
      {{{"request_id", valid}}, false},  // seen before
      {{{"request_id", valid.substr(1)}}, false},
      {{{"request_id", valid + "0"}}, false},
      {{{"request_id", "g" + valid.substr(1)}}, false},
      {{{"request_id", 12}}, false},
      {json::array({valid}), false},
  };
  auto handle = open_without_folder();
  {
    auto scope = task_timing_set_current(handle.log());
    for (const auto& c : cases) task_timing_stage("http.wait_headers", json::object()).finish("ok", c.details);
    // These 129 ids and the valid one above make 130 distinct ids, two more than are kept.
    for (int i = 1; i < 130; ++i) {
      char id[40];
      // Padding the number to 12 digits gives the 36 characters an id must have, which with the
      // closing zero fit into the 40 of the buffer.
      std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", i);
      task_timing_stage("http.wait_headers", json::object()).finish("ok", {{"request_id", id}});
    }
  }
  handle.finish("ok");

  ASSERT_EQ(diagnostics().size(), 1u);
  const auto& ids = diagnostics()[0]["request_ids"];
  ASSERT_EQ(ids.size(), kMaxTimingRequestIds);
  EXPECT_EQ(ids[0], valid);
  EXPECT_EQ(ids[1], "00000000-0000-0000-0000-000000000001");
  // The list keeps the first 128 in the order seen: the valid id, then 1 to 127.
  EXPECT_EQ(ids.back(), "00000000-0000-0000-0000-000000000127") << "the 129th distinct id is not kept";
}

TEST_F(TaskTimingTest, PersistedMessagesOfUserAndAssistantAreRecorded) {
  auto handle = open_with_folder();
  {
    auto scope = task_timing_set_current(handle.log());
    // Messages of other roles leave no line and no id in the summary.
    task_timing_message_persisted("system", 1);
    task_timing_message_persisted("user", 42);
    task_timing_message_persisted("assistant", 43);
  }
  handle.finish("ok");

  const auto persisted = events_named(events_of(handle), "message.persisted");
  ASSERT_EQ(persisted.size(), 2u);
  EXPECT_EQ(persisted[0]["data"], (json{{"message_id", 42}, {"role", "user"}}));
  // The ids of the persisted messages join the facts given at opening, each under a key for its
  // role.
  EXPECT_EQ(summary_of(handle)["context"], (json{{"assistant_message_id", 43},
                                                 {"conversation_id", 7},
                                                 {"model", "gpt-test"},
                                                 {"source", "chat"},
                                                 {"user_message_id", 42}}));
}

TEST_F(TaskTimingTest, WorkerThreadThatAdoptsTheLogWritesRoundZero) {
  auto handle = open_with_folder();
  {
    auto scope = task_timing_set_current(handle.log());
    task_timing_set_round(3);
    task_timing_stage("tool.execute", {{"tool", "list_dir"}}).finish_ok();
    // The log is captured by value on the turn's thread. Inside the worker the lookup would find
    // nothing, because a new thread starts without a current log.
    std::thread worker([log = task_timing_current_log()] {
      {
        auto adopted = task_timing_set_current(log);
        task_timing_stage("tool.execute", {{"tool", "read_file"}}).finish_ok();
      }
      EXPECT_EQ(task_timing_current_log(), nullptr) << "the scope restores the worker's empty slot";
    });
    worker.join();
    task_timing_stage("tool.execute", {{"tool", "view_image"}}).finish_ok();
  }
  handle.finish("ok");

  std::map<std::string, json> rounds;
  for (const auto& start : events_named(events_of(handle), "stage.start")) {
    // The first number is the round in the event's data, the second the one in the line's
    // envelope. A braced pair that does not begin with a string becomes an array, which the checks
    // below compare with.
    rounds[start["data"]["metadata"]["tool"].get<std::string>()] = json{start["data"]["round"], start["round"]};
  }
  EXPECT_EQ(rounds["list_dir"], json::array({3, 3}));
  EXPECT_EQ(rounds["read_file"], json::array({0, 0}));
  EXPECT_EQ(rounds["view_image"], json::array({3, 3})) << "the turn thread's round survives the worker";
}

TEST_F(TaskTimingTest, WorkerThatFailsAfterAdoptingTheLogEndsWithoutOne) {
  auto handle = open_without_folder();
  bool failed = false;
  std::thread([&, log = handle.log()] {
    // The exception must be caught inside the thread function, as one that leaves it would
    // terminate the process.
    try {
      auto adopted = task_timing_set_current(log);
      task_timing_set_round(2);
      throw std::runtime_error("tool failed");
    } catch (const std::runtime_error&) {
      failed = true;
    }
    // Unwinding has ended the scope by now, so the log and the round set in it are both gone from
    // this thread.
    EXPECT_EQ(task_timing_current_log(), nullptr);
    EXPECT_EQ(task_timing_current_round(), 0u);
  }).join();
  // Reading the flag needs no lock because join() has already waited for the thread that sets it.
  EXPECT_TRUE(failed);
}

TEST_F(TaskTimingTest, NestedScopesRestoreThePreviousLogAndRound) {
  auto outer = open_without_folder();
  auto inner = open_without_folder();
  auto scope = task_timing_set_current(outer.log());
  task_timing_set_round(5);
  {
    auto nested = task_timing_set_current(inner.log());
    EXPECT_EQ(task_timing_current_log(), inner.log());
    // The inner log starts at round 0 instead of taking over the outer 5, and ending the nested
    // scope brings the 5 back.
    EXPECT_EQ(task_timing_current_round(), 0u);
  }
  EXPECT_EQ(task_timing_current_log(), outer.log());
  EXPECT_EQ(task_timing_current_round(), 5u);
}

TEST_F(TaskTimingTest, FinishingInterruptsOpenStagesAndHappensOnce) {
  auto handle = open_with_folder();
  auto scope = task_timing_set_current(handle.log());
  auto running = task_timing_stage("tool.execute", {{"tool", "shell"}});
  clock_->advance(250ms);
  // Ending the turn first closes the stage still running, then writes turn.end. The outcome
  // "cancelled" stays, whatever the handle is told afterwards.
  task_timing_finish_turn(*handle.log(), "cancelled");
  handle.finish("ok");  // the second finish does nothing
  // The scope is still in force here, so the stage is empty because the turn has ended and not
  // because no log is current.
  EXPECT_TRUE(task_timing_stage("model.request", json::object()).empty()) << "no stage starts after the end";
  task_timing_mark("late.mark", json::object());
  running.finish_ok();

  const auto events = events_of(handle);
  ASSERT_GE(events.size(), 2u);
  // The interrupted stage must be the last line but one, so nothing from the late mark or from
  // running.finish_ok() may follow turn.end.
  const auto& interrupted = events[events.size() - 2];
  EXPECT_EQ(interrupted["event"], "stage.end");
  EXPECT_EQ(interrupted["data"]["outcome"], "interrupted");
  EXPECT_EQ(interrupted["data"]["metadata"], (json{{"turn_outcome", "cancelled"}}));
  EXPECT_EQ(events.back()["event"], "turn.end");
  EXPECT_EQ(events.back()["data"], (json{{"duration_ms", 250}, {"outcome", "cancelled"}}));
  EXPECT_EQ(events_named(events, "turn.end").size(), 1u);

  const auto summary = summary_of(handle);
  EXPECT_EQ(summary["outcome"], "cancelled");
  // A stage cut off by the end of the turn still enters its tool's statistics, as one that was not
  // ok.
  EXPECT_EQ(summary["tools"][0]["non_ok_count"], 1);
  EXPECT_EQ(diagnostics().size(), 1u);
}

TEST_F(TaskTimingTest, DroppedHandleEndsTheTurnAborted) {
  std::filesystem::path folder;
  {
    auto handle = open_with_folder();
    // The path is taken while the handle lives, because the log can no longer be asked through it
    // after the block.
    folder = folder_of(handle);
  }
  const auto events = read_events(folder / kEventsFileName);
  EXPECT_EQ(events.back()["event"], "turn.end");
  EXPECT_EQ(events.back()["data"]["outcome"], "aborted");
  EXPECT_EQ(json::parse(read_text(folder / kSummaryFileName))["outcome"], "aborted");
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0]["outcome"], "aborted");
}

// A reply does not wait for the summary's durable write: it is handed on,
// and what it holds is what stood when the turn ended.
TEST_F(TaskTimingTest, TheSummaryWriteHandedOnHoldsTheTurnAsItEnded) {
  auto handle = open_with_folder();
  clock_->advance(1234ms);
  std::vector<std::function<void()>> later;
  // The second argument receives the summary's write as a function instead of having it run. Here
  // it is kept aside so that the test decides when it happens.
  handle.finish("ok", [&](std::function<void()> write) { later.push_back(std::move(write)); });
  const auto folder = folder_of(handle);
  EXPECT_FALSE(std::filesystem::exists(folder / kSummaryFileName));
  EXPECT_EQ(events_of(handle).back()["event"], "turn.end") << "the log itself is complete";
  ASSERT_EQ(later.size(), 1u);

  // Five more seconds pass before the write. Reading the clock at that point would give 6234 ms in
  // place of 1234.
  clock_->advance(5000ms);
  later.front()();
  const auto summary = summary_of(handle);
  EXPECT_EQ(summary["duration_ms"], 1234);
  EXPECT_EQ(summary["finished_at_ms"], kWallStartMs + 1234);
  EXPECT_EQ(summary["outcome"], "ok");
}

TEST_F(TaskTimingTest, SummaryOfATurnWithoutStages) {
  auto handle = open_with_folder();
  clock_->advance(1234ms);
  handle.finish("ok");

  const auto folder = folder_of(handle);
  const std::string text = read_text(folder / kSummaryFileName);
  // The summary is indented by two spaces with its keys sorted, unlike the compact lines of the
  // events file.
  EXPECT_TRUE(text.starts_with("{\n  \"context\": {\n    \"conversation_id\": 7,")) << text;
  EXPECT_TRUE(text.ends_with("}")) << "no line feed after the closing brace";
  EXPECT_EQ(keys_in_written_order(text),
            (std::vector<std::string>{"context", "duration_ms", "finished_at_ms", "log_write_failed",
                                      "model_requests", "note", "outcome", "schema_version", "stages",
                                      "started_at_ms", "tools", "trace_id"}));
  const auto summary = json::parse(text);
  EXPECT_EQ(summary["duration_ms"], 1234);
  EXPECT_EQ(summary["started_at_ms"], kWallStartMs);
  EXPECT_EQ(summary["finished_at_ms"], kWallStartMs + 1234);
  EXPECT_EQ(summary["log_write_failed"], false);
  EXPECT_EQ(summary["model_requests"], json::array());
  EXPECT_EQ(summary["stages"], json::array());
  EXPECT_EQ(summary["tools"], json::array());
  EXPECT_EQ(summary["schema_version"], 1);
  EXPECT_EQ(summary["trace_id"], handle.log()->trace_id);
  EXPECT_EQ(summary["note"],
            "Stage durations are inclusive; nested stages overlap and must not be summed as wall time.");

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"events.jsonl", "summary.json"})) << "no temporary file is left";
}

TEST_F(TaskTimingTest, DiagnosticsAreBoundedWhileTheSummaryKeepsEverything) {
  auto handle = open_with_folder();
  {
    auto scope = task_timing_set_current(handle.log());
    // The 130 tools run from tool_129 down to tool_000. The payload keeps 128 of them, tool_000 to
    // tool_127, so the cut goes by name and not by the order in which they ran.
    for (int i = 129; i >= 0; --i) {
      char name[16];
      std::snprintf(name, sizeof name, "tool_%03d", i);
      task_timing_stage("tool.execute", {{"tool", name}}).finish_ok();
    }
  }
  {
    // Figures this large are set directly in the state. The block releases the lock before finish,
    // which needs the same state.
    auto state = handle.log()->state.lock();
    ASSERT_TRUE(state);
    (**state).tool_stats["tool_000"] = StageStats{150'000, 700'000'000, 9'000, 150'000};
  }
  // Eight days are 691,200,000 ms. The payload stops at seven days, 604,800,000 ms, while the
  // summary gives the full time.
  clock_->advance(std::chrono::hours(24 * 8));
  handle.finish("ok");

  const auto summary = summary_of(handle);
  EXPECT_EQ(summary["tools"].size(), 130u);
  EXPECT_EQ(summary["duration_ms"], 691'200'000u) << "the real duration";
  ASSERT_EQ(diagnostics().size(), 1u);
  const auto& payload = diagnostics()[0];
  EXPECT_EQ(payload["duration_ms"], 604'800'000u);
  ASSERT_EQ(payload["tools"].size(), 128u);
  // The count is cut from 150,000 to 100,000 and the duration from 700,000,000 to 604,800,000. The
  // 150,000 errors are passed on as they are, so they can exceed the count.
  EXPECT_EQ(payload["tools"][0], (json{{"count", 100'000}, {"duration_ms", 604'800'000}, {"errors", 150'000},
                                       {"name", "tool_000"}}));
  EXPECT_EQ(payload["tools"][127]["name"], "tool_127");
  EXPECT_EQ(payload["trace_id"], handle.log()->trace_id);
  EXPECT_EQ(payload["outcome"], "ok");
}

TEST_F(TaskTimingTest, FailedWritesAreReportedOnceAndRecordedInTheSummary) {
  auto handle = open_with_folder();
  // This Linux device opens like a file but fails writes for lack of space, which tests a failure
  // after a successful open.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  // The swap comes after turn.start has been written, so the lines from here on fail. The summary
  // is a file of its own in the real folder and can still be written.
  handle.log()->state.lock_ignoring_poison()->events_file = EventsFile(full);  // every write: no space left
  const auto program_log = capture_program_log();
  {
    auto scope = task_timing_set_current(handle.log());
    task_timing_mark("context.request_budget", {{"bytes", 1}});
    task_timing_stage("tool.execute", {{"tool", "read_file"}}).finish_ok();
  }
  handle.finish("ok");
  common::flush_logs();
  common::init_logging({});

  // Several lines fail, yet the program log gets one message for the whole turn.
  EXPECT_EQ(occurrences(read_text(program_log), "Task timing log write failed; execution will continue"), 1u);
  const auto summary = summary_of(handle);
  EXPECT_EQ(summary["log_write_failed"], true);
  EXPECT_EQ(summary["tools"][0]["count"], 1) << "the turn went on";
  // The five are turn.start, the mark, the stage's start and end, and turn.end.
  EXPECT_EQ(handle.log()->state.lock_ignoring_poison()->event_count, 5u) << "failed lines still take a seq";
}

TEST_F(TaskTimingTest, UnusableLockMakesStagesAndMarksSkip) {
  auto handle = open_with_folder();
  try {
    // The guard is destroyed while an exception is in flight, which marks the state as unusable:
    // from then on lock() gives nothing.
    auto state = handle.log()->state.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(handle.log()->state.lock());
  {
    auto scope = task_timing_set_current(handle.log());
    EXPECT_TRUE(task_timing_stage("tool.execute", {{"tool", "read_file"}}).empty());
    task_timing_mark("model.first_text_delta", json::object());
  }
  // Finishing needs the state as well, so with the lock unusable it writes no turn.end and hands
  // over no diagnostics.
  handle.finish("ok");

  const auto events = events_of(handle);
  ASSERT_EQ(events.size(), 1u) << "only the turn.start written before the failure";
  EXPECT_TRUE(diagnostics().empty());
}

// Only the length and the kind of characters count, not where the dashes stand: 36 dashes are
// accepted, while 35 or 37 characters, a "g" or an underscore are not.
TEST(TimingRequestId, AcceptsExactlyThirtySixHexDigitsOrDashes) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"0123abcd-4567-89ef-ABCD-0123456789ab", true},
      {"------------------------------------", true},
      {"0123abcd-4567-89ef-ABCD-0123456789a", false},
      {"0123abcd-4567-89ef-ABCD-0123456789abc", false},
      {"0123abcd-4567-89ef-ABCD-0123456789ag", false},
      {"0123abcd_4567-89ef-ABCD-0123456789ab", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_timing_request_id(c.text), c.accepted) << c.text;
}

}  // namespace
}  // namespace tarvo::documents
