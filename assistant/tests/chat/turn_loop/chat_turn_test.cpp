// Whole chat turns through run_chat_turn against the stand-in backend over
// TLS: the store is a database file of the test's own, the model's rounds
// are scripted answers, and read_file and list_dir run handlers whose cost
// the test sets. What is checked is what the user and the program keep: the
// stored message and its items, the window's events, and the turn's
// events.jsonl.

#include "assistant/chat/arguments/tool_arguments.hpp"
#include "assistant/chat/turn_loop/run_chat_turn.hpp"

#include "assistant/chat/turn_loop/chat_turn_loop.hpp"

#include "account/session.hpp"
#include "assistant/chat/runtime/tool_handler_overrides.hpp"
#include "assistant/tests/stream_stand_in.hpp"
#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "common/logging/logging.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/conversations/widgets.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::event_answer;
using testing::function_call_outputs;
using testing::function_call_round;
using testing::held_open_round;
using testing::ScriptedCall;
using testing::sse_chunks;
using testing::structured_answer;
using testing::text_round;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 20s;
constexpr std::string_view kModel = "tarvo-response";
constexpr std::string_view kRequest = "Read /srv/notes.txt and /srv/todo.txt and list the folder /srv.";
// What each read-only call costs: three run one after another take 600 ms.
constexpr auto kToolWork = 200ms;
// The batch of three must end well before the calls' sequential 600 ms; the
// margin is for a machine shared with other builds.
constexpr auto kParallelBound = 550ms;
// From the stop request to run_chat_turn's return. The model client looks
// at the flag at least every 25 ms, and a quiet machine returns in tens of
// milliseconds (the turn benchmark measures it); the bound leaves room for a
// sanitised build on a machine shared with other builds, and still tells a
// prompt stop from a stream that runs on.
constexpr auto kStopBound = 1500ms;

// The window's events, as the turn's thread sends them.
class WindowEvents {
 public:
  TurnEventSink sink() {
    return [this](json event) {
      const std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    };
  }

  std::vector<json> all() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::vector<json> of_kind(std::string_view kind) const {
    std::vector<json> out;
    for (const json& event : all()) {
      if (event.value("kind", "") == kind) out.push_back(event);
    }
    return out;
  }

  // False at the deadline.
  bool wait_for(const std::function<bool(const std::vector<json>&)>& seen) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return seen(events_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<json> events_;
};

bool has_kind(const std::vector<json>& events, std::string_view kind) {
  return std::any_of(events.begin(), events.end(), [&](const json& e) { return e.value("kind", "") == kind; });
}

// A tool's work: the calling thread is busy for `work` and the call then
// answers with what it was asked.
ToolHandler busy_handler(std::chrono::milliseconds work) {
  return [work](store::Connection&, json arguments) -> tl::expected<json, std::string> {
    const auto done = Clock::now() + work;
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    never.wait_until(lock, done, [&] { return Clock::now() >= done; });
    return json{{"ok", true}, {"path", arguments.value("path", "")}, {"content", "alpha"}};
  };
}

std::vector<json> items_of(const memory::Message& message) {
  if (!message.tool_calls) return {};
  return json::parse(*message.tool_calls).get<std::vector<json>>();
}

std::vector<json> items_of_type(const std::vector<json>& items, std::string_view type) {
  std::vector<json> out;
  for (const json& item : items) {
    if (item.is_object() && item.value("type", "") == type) out.push_back(item);
  }
  return out;
}

// The warnings and errors of the chat log target while the test runs.
class ChatLogCapture {
 public:
  ChatLogCapture() { log_->sinks().push_back(sink_); }
  ~ChatLogCapture() {
    auto& sinks = log_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> lines(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (const auto& message : sink_->last_raw()) {
      if (message.level == level) out.emplace_back(message.payload.data(), message.payload.size());
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> log_ = common::logger(kChatLogTarget);
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

// Where a turn's timing logs go: beside the database file, and nowhere for
// a database that has no file.
TEST(TurnLogsFolder, IsBesideTheDatabaseFileOrNone) {
  const tarvo::testing::TempDir dir;
  auto on_disk = store::open_store_at(dir.path() / "tarvo.db");
  ASSERT_TRUE(on_disk) << on_disk.error().message();
  EXPECT_EQ(turn_logs_folder(*on_disk), dir.path() / "logs" / "task-timing");
  auto in_memory = store::open_store_at(":memory:");
  ASSERT_TRUE(in_memory) << in_memory.error().message();
  EXPECT_EQ(turn_logs_folder(*in_memory), std::nullopt);
}

class ChatTurnTest : public testing::ModelStandInTest {
 protected:
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    std::filesystem::create_directories(data_);
    auto opened = store::open_store_at(data_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    start_conversation();
  }

  // A new conversation holding the user's `request`, with nothing scripted,
  // received or shown yet.
  void start_conversation(std::string_view request = kRequest) {
    backend().clear_answers();
    backend().clear_requests();
    window_.clear();
    auto conversation = memory::create_conversation(connection(), std::string(kModel), std::nullopt);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_id_ = *conversation;
    ASSERT_TRUE(memory::insert_chat_message(connection(), conversation_id_, memory::MessageRole::kUser, request,
                                            std::nullopt, std::nullopt, std::nullopt));
  }

  store::Connection& connection() { return store_->connection; }

  void queue_round(const std::vector<json>& events) {
    backend().queue_answer("POST", "/responses", event_answer(sse_chunks(events)));
  }

  tl::expected<ChatTurnReply, ChatError> run_turn(const ChatCancellation& turn) {
    return run_chat_turn(*store_, conversation_id_, std::string(kModel), false, turn, window_sink_);
  }

  // The conversation's messages after the user's.
  std::vector<memory::Message> answers() {
    auto messages = memory::list_conversation_messages(connection(), conversation_id_);
    EXPECT_TRUE(messages) << messages.error().message();
    if (!messages || messages->empty()) return {};
    return {messages->begin() + 1, messages->end()};
  }

  // After a turn that met something hostile, the program still answers.
  void expect_next_turn_answers() {
    start_conversation("And now a plain question.");
    queue_round(text_round("resp_next", structured_answer("Still here.")));
    const ChatCancellation turn;
    const auto reply = run_turn(turn);
    ASSERT_TRUE(reply) << reply.error().detail();
    EXPECT_NE(reply->text.find("Still here."), std::string::npos) << reply->text;
  }

  std::filesystem::path timing_logs() const { return data_ / "logs" / "task-timing"; }

  // Every line of the one turn's events.jsonl.
  std::vector<json> timing_events() const {
    std::vector<json> lines;
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(timing_logs())) folders.push_back(entry.path());
    EXPECT_EQ(folders.size(), 1U);
    if (folders.size() != 1) return lines;
    std::ifstream file(folders[0] / documents::kEventsFileName);
    for (std::string line; std::getline(file, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // The request bodies the model got, in order.
  std::vector<json> model_requests() {
    std::vector<json> bodies;
    for (const auto& request : backend().requests("POST", "/responses")) bodies.push_back(json::parse(request.body));
    return bodies;
  }

  const std::filesystem::path data_ = temp_ / "data";
  std::optional<store::Store> store_;
  std::int64_t conversation_id_ = 0;
  WindowEvents window_;
  TurnEventSink window_sink_ = window_.sink();
};

tarvo::testing::Answer events_answer(const std::vector<json>& events) { return event_answer(sse_chunks(events)); }

TEST_F(ChatTurnTest, ReadOnlyCallsRunSideBySideAndTheAnswerIsStored) {
  const ToolHandlerOverride read_file("read_file", busy_handler(kToolWork));
  const ToolHandlerOverride list_dir("list_dir", busy_handler(kToolWork));
  // list_dir is not offered at first: the model loads it, then reads and
  // lists in one response, then answers.
  queue_round(function_call_round("resp_1", {{"load_tools", {{"names", {"list_dir"}}}}}));
  queue_round(function_call_round("resp_2", {{"read_file", {{"path", "/srv/notes.txt"}}},
                                             {"read_file", {{"path", "/srv/todo.txt"}}},
                                             {"list_dir", {{"path", "/srv"}}}}));
  queue_round(text_round("resp_3", structured_answer("Both notes are short; the folder holds three files.")));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  ASSERT_TRUE(reply) << reply.error().detail();

  // The answer as stored and as returned.
  const auto stored = answers();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].role, memory::MessageRole::kAssistant);
  EXPECT_EQ(*reply, (ChatTurnReply{stored[0].content, std::string(kModel), conversation_id_}));
  EXPECT_NE(stored[0].content.find("Both notes are short"), std::string::npos) << stored[0].content;

  // Every request carries the answer contract; the third one answers the
  // three calls in the model's order.
  const auto bodies = model_requests();
  ASSERT_EQ(bodies.size(), 3U);
  for (const json& body : bodies) EXPECT_EQ(body["text"]["format"]["name"], "tarvo_answer_v3") << body.dump();
  std::vector<json> outputs;
  for (const json& output : function_call_outputs(bodies[2])) {
    if (output["call_id"].get<std::string>().starts_with("call_resp_2_")) outputs.push_back(output);
  }
  ASSERT_EQ(outputs.size(), 3U) << bodies[2].dump();
  EXPECT_EQ(outputs[0]["call_id"], "call_resp_2_1");
  EXPECT_EQ(outputs[1]["call_id"], "call_resp_2_2");
  EXPECT_EQ(outputs[2]["call_id"], "call_resp_2_3");

  // One batch of three on three workers, shorter than the calls one after
  // another.
  std::optional<json> batch_start;
  std::optional<json> batch_end;
  for (const json& line : timing_events()) {
    if (line["data"].value("stage", "") != "tool.parallel_batch") continue;
    if (line["event"] == "stage.start") batch_start = line["data"];
    if (line["event"] == "stage.end") batch_end = line["data"];
  }
  ASSERT_TRUE(batch_start && batch_end);
  EXPECT_EQ((*batch_start)["metadata"], (json{{"calls", 3}, {"workers", 3}}));
  EXPECT_EQ((*batch_end)["outcome"], "ok");
  const auto batch_ms = (*batch_end)["duration_ms"].get<std::uint64_t>();
  EXPECT_GE(batch_ms, 200U);
  EXPECT_LT(batch_ms, static_cast<std::uint64_t>(kParallelBound.count())) << "the three calls did not overlap";
  std::cout << "[ measured ] tool.parallel_batch of 3 x 200 ms calls: " << batch_ms << " ms\n";

  // The stored items: the load and three timed reads, the completed turn
  // timing and the answer format.
  const auto items = items_of(stored[0]);
  std::vector<std::string> step_names;
  for (const json& item : items) {
    if (!item.contains("name")) continue;
    step_names.push_back(item["name"]);
    const json& summary = item["result_summary"];
    ASSERT_TRUE(summary.contains("_timing")) << item.dump();
    if (item["name"] == "load_tools") continue;
    EXPECT_EQ(summary["_timing"]["parallel"], true) << item.dump();
    EXPECT_GE(summary["_timing"]["execution_ms"].get<std::uint64_t>(), 200U) << item.dump();
  }
  EXPECT_EQ(step_names, (std::vector<std::string>{"load_tools", "read_file", "read_file", "list_dir"}));
  const auto timing = items_of_type(items, "turn_timing");
  ASSERT_EQ(timing.size(), 1U);
  EXPECT_EQ(timing[0]["status"], "completed");
  EXPECT_EQ(items_of_type(items, "response_format"), (std::vector<json>{{{"type", "response_format"}, {"version", 2}}}));

  // What the window was shown, in order (argument deltas and reasoning
  // aside, one entry per run of text deltas).
  std::vector<std::string> kinds;
  for (const json& event : window_.all()) {
    const std::string kind = event.value("kind", "");
    if (kind == "tool_call_args_delta" || kind == "reasoning" || kind == "connection") continue;
    if (kind == "text_delta" && !kinds.empty() && kinds.back() == kind) continue;
    kinds.push_back(kind);
  }
  const std::vector<std::string> expected{"response_format", "tool_call_pending", "tool_call_start",
                                          "tool_call_result",  "tool_call_pending", "tool_call_pending",
                                          "tool_call_pending", "tool_call_start",  "tool_call_start",
                                          "tool_call_start",   "tool_call_result", "tool_call_result",
                                          "tool_call_result",  "text_delta",       "done"};
  EXPECT_EQ(kinds, expected);
  const auto done = window_.of_kind("done");
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done[0]["status"], "completed");
  EXPECT_EQ(done[0]["message_id"], stored[0].id);
  EXPECT_EQ(done[0]["full_text"], stored[0].content);
}

// A stop while the second model round streams: the turn returns at once
// with the stopped attempt stored from what the window was shown.
TEST_F(ChatTurnTest, AStopDuringTheSecondRoundStoresTheStoppedAttempt) {
  struct Case {
    std::string name;
    std::vector<json> second_round;  // sent before the stream stalls
    std::string shown;               // the answer text shown before the stop
    bool reasoning_streaming;
  };
  std::vector<json> with_text = testing::text_round_opening("resp_2", structured_answer("Partial answer"), 1);
  with_text.pop_back();  // the delta that would finish the answer object
  with_text.push_back(testing::sequenced("response.output_text.delta", 3,
                                         {{"output_index", 0}, {"content_index", 0}, {"item_id", "msg_1"},
                                          {"delta", R"({"answer":[{"content":"Partial answer)"}}));
  for (json& event : testing::reasoning_opening(4, "Checking the notes")) with_text.push_back(std::move(event));
  const std::vector<Case> cases = {
      {"before any text", {testing::sequenced("response.created", 1, {{"response", {{"id", "resp_2"}}}})}, "", false},
      {"with text and reasoning streaming", with_text, "Partial answer", true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_conversation();
    const ToolHandlerOverride read_file("read_file", busy_handler(1ms));
    queue_round(function_call_round("resp_1", {{"read_file", {{"path", "/srv/notes.txt"}}}}));
    backend().queue_answer("POST", "/responses", held_open_round(c.second_round));

    const ChatCancellation turn;
    std::optional<tl::expected<ChatTurnReply, ChatError>> reply;
    Clock::time_point returned_at;
    std::thread runner([&] {
      reply = run_turn(turn);
      returned_at = Clock::now();
    });
    const bool streaming = window_.wait_for([&](const std::vector<json>& events) {
      if (!c.reasoning_streaming) return has_kind(events, "tool_call_result");
      return std::any_of(events.begin(), events.end(), [](const json& event) {
        return event.value("kind", "") == "reasoning" && event["summary"].value("text", "") == "Checking the notes";
      });
    });
    const bool second_request = backend().wait_for_count("POST", "/responses", 2);
    // The stop, as a window's button makes it.
    const auto stop_location = std::source_location::current();
    const auto stopped_at = Clock::now();
    chat_cancellation_request(turn, stop_location);
    chat_cancellation_request(turn);  // a second click names nobody
    runner.join();
    ASSERT_TRUE(streaming && second_request);
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(returned_at - stopped_at);
    EXPECT_LT(stop_ms, kStopBound);
    std::cout << "[ measured ] stop to return (" << c.name << "): " << stop_ms.count() << " ms\n";

    ASSERT_TRUE(reply && *reply) << (reply ? reply->error().detail() : "no reply");
    const std::string expected_text =
        c.shown.empty() ? std::string(kStoppedTurnNotice) : c.shown + "\n\n" + std::string(kStoppedTurnNotice);
    const auto stored = answers();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].content, expected_text);
    EXPECT_EQ(**reply, (ChatTurnReply{expected_text, std::string(kModel), conversation_id_}));

    const auto items = items_of(stored[0]);
    EXPECT_EQ(items_of_type(items, "cancellation_source"),
              (std::vector<json>{{{"type", "cancellation_source"},
                                  {"version", 1},
                                  {"source", {{"file", "assistant/tests/chat/turn_loop/chat_turn_test.cpp"},
                                              {"line", stop_location.line()}}}}}));
    const auto timing = items_of_type(items, "turn_timing");
    ASSERT_EQ(timing.size(), 1U);
    EXPECT_EQ(timing[0]["status"], "stopped");
    EXPECT_EQ(items_of_type(items, "response_format").size(), 1U);
    const auto reasoning = items_of_type(items, "reasoning_summary");
    if (c.reasoning_streaming) {
      ASSERT_EQ(reasoning.size(), 1U);
      ASSERT_EQ(reasoning[0]["items"].size(), 1U);
      EXPECT_EQ(reasoning[0]["items"][0]["phase"], "interrupted");
      EXPECT_EQ(reasoning[0]["items"][0]["text"], "Checking the notes");
    } else {
      EXPECT_TRUE(reasoning.empty());
    }
    // The first round's call is kept with its result.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0]["name"], "read_file");
    EXPECT_TRUE(items[0].contains("result_summary"));

    const auto done = window_.of_kind("done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0]["status"], "stopped");
    EXPECT_EQ(done[0]["full_text"], expected_text);
    EXPECT_EQ(done[0]["message_id"], stored[0].id);
    EXPECT_EQ(done[0]["conversation_id"], conversation_id_);
  }
}

TEST_F(ChatTurnTest, ASignedOutTurnStoresAFailedAttemptAndOpensNoTimingLog) {
  const ChatLogCapture log;
  ASSERT_TRUE(account::set_account_session(std::nullopt));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().is<ChatError::BadJson>()) << reply.error().detail();
  EXPECT_EQ(reply.error().get_if<ChatError::BadJson>()->message, account::kSignInAndVerify);

  const auto stored = answers();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].content,
            "Request failed: request failed, try again...\n"
            "Work may be incomplete. Completed actions were not rolled back.");
  const auto failure = items_of_type(items_of(stored[0]), "turn_failure");
  ASSERT_EQ(failure.size(), 1U);
  EXPECT_EQ(failure[0]["message"], "request failed, try again...");

  const auto events = window_.all();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0]["kind"], "turn_failed");
  EXPECT_EQ(events[0]["message"], "request failed, try again...");
  EXPECT_EQ(events[0]["full_text"], stored[0].content);
  EXPECT_EQ(events[0]["message_id"], stored[0].id);
  EXPECT_EQ(events[0]["conversation_id"], conversation_id_);

  EXPECT_FALSE(std::filesystem::exists(timing_logs()));
  EXPECT_EQ(backend().count("POST", "/responses"), 0U);
  EXPECT_EQ(log.lines(spdlog::level::warn),
            (std::vector<std::string>{
                fmt::format("chat attempt failed conversation_id={} failure_kind=request_failed cause={}", conversation_id_, account::kSignInAndVerify)}));
}

// A failed attempt that cannot be stored is logged, never announced, and the
// turn's own error comes back unchanged.
TEST_F(ChatTurnTest, AFailedAttemptThatCannotBeStoredIsLoggedAndNotAnnounced) {
  const ChatLogCapture log;
  ASSERT_TRUE(account::set_account_session(std::nullopt));
  const std::int64_t missing = conversation_id_ + 100;

  const ChatCancellation turn;
  const auto reply = run_chat_turn(*store_, missing, std::string(kModel), false, turn, window_sink_);
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().is<ChatError::BadJson>()) << reply.error().detail();
  EXPECT_EQ(reply.error().get_if<ChatError::BadJson>()->message, account::kSignInAndVerify);
  EXPECT_TRUE(window_.all().empty());
  EXPECT_EQ(log.lines(spdlog::level::err),
            (std::vector<std::string>{fmt::format("failed to persist failed chat attempt conversation_id={}", missing)}));
  EXPECT_EQ(log.lines(spdlog::level::warn),
            (std::vector<std::string>{
                fmt::format("chat attempt failed conversation_id={} failure_kind=request_failed cause={}", missing, account::kSignInAndVerify)}));
}

// A stopped attempt whose conversation was deleted meanwhile: the store's
// error, and no "done".
TEST_F(ChatTurnTest, AStoppedAttemptThatCannotBeStoredIsTheStoresError) {
  queue_round(function_call_round("resp_1", {{"read_file", {{"path", "/srv/notes.txt"}}}}));
  backend().queue_answer("POST", "/responses", held_open_round({testing::sequenced("response.created", 1, {})}));
  const ToolHandlerOverride read_file("read_file", busy_handler(1ms));

  const ChatCancellation turn;
  std::optional<tl::expected<ChatTurnReply, ChatError>> reply;
  std::thread runner([&] { reply = run_turn(turn); });
  const bool second_request = backend().wait_for_count("POST", "/responses", 2);
  auto other = store::repo_open_connection(data_ / "tarvo.db", false);
  const bool deleted = other && memory::delete_conversation_row(other->connection, conversation_id_).value_or(false);
  chat_cancellation_request(turn);
  runner.join();
  ASSERT_TRUE(second_request && deleted);

  ASSERT_TRUE(reply && !*reply);
  EXPECT_TRUE(reply->error().is<ChatError::Memory>()) << reply->error().detail();
  EXPECT_TRUE(window_.of_kind("done").empty());
}

// Turns that end on an error: the stored failed attempt and the window name
// why.
TEST_F(ChatTurnTest, AFailedTurnStoresItsAttemptWithTheFailureLabel) {
  struct Case {
    std::string name;
    std::string request;
    std::vector<tarvo::testing::Answer> answers;  // one per model round
    std::function<bool(const ChatError&)> expected_error;
    std::string label;
    std::size_t model_requests;
    std::optional<std::string> max_model_rounds;  // TARVO_MAX_MODEL_ROUNDS
  };
  // A read that runs and fails: only calls that ran count as repeats.
  const auto failing = events_answer(function_call_round("resp", {{"read_file", {{"path", "/srv/locked.txt"}}}}));
  // A model that never stops asking for another file.
  std::vector<tarvo::testing::Answer> endless_reads;
  for (int round = 1; round <= 70; ++round) {
    const std::string path = "/srv/notes-" + std::to_string(round) + ".txt";
    endless_reads.push_back(
        events_answer(function_call_round("resp_" + std::to_string(round), {{"read_file", {{"path", path}}}})));
  }
  const auto is_round_limit = [](const ChatError& error) { return error.is<ChatError::RoundLimit>(); };
  const ToolHandlerOverride read_file(
      "read_file", [reads = busy_handler(0ms)](store::Connection& store, json arguments) -> tl::expected<json, std::string> {
        if (arguments.value("path", "") == "/srv/locked.txt") return tl::unexpected(std::string("permission denied"));
        return reads(store, std::move(arguments));
      });
  const std::vector<Case> cases = {
      {"a failed call repeated after recovery feedback",
       std::string(kRequest),
       {failing, failing, failing},
       [](const ChatError& error) {
         const auto* failed = error.get_if<ChatError::ToolFailed>();
         return failed != nullptr && failed->tool == "read_file" &&
                failed->reason ==
                    "Repeated identical invalid tool request after recovery feedback; no duplicate action executed";
       },
       "request failed, try again...",
       3,
       std::nullopt},
      // The browser's readiness probe fails before any model request; no
      // extension is connected here.
      {"browser work while the browser is not connected",
       "Use the browser to open example.com and tell me the headline.",
       {},
       [](const ChatError& error) { return error.is<ChatError::BrowserReadiness>(); },
       "browser_connection_required",
       0,
       std::nullopt},
      {"a request beyond the model's context window",
       std::string(kRequest),
       {{.status = 400,
         .body = R"({"error":{"code":"context_length_exceeded","message":"Input is too long"}})"}},
       [](const ChatError& error) { return error.is<ChatError::ContextLimit>(); },
       "context_limit_exceeded",
       1,
       std::nullopt},
      {"a model that calls tools round after round",
       std::string(kRequest),
       endless_reads,
       is_round_limit,
       "Stopped after 64 model rounds without a final answer.",
       64,
       std::nullopt},
      {"the same with the round count set lower",
       std::string(kRequest),
       endless_reads,
       is_round_limit,
       "Stopped after 3 model rounds without a final answer.",
       3,
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_conversation(c.request);
    for (const auto& answer : c.answers) backend().queue_answer("POST", "/responses", answer);
    if (c.max_model_rounds) common::ConfigEnv::instance().set(kMaxModelRoundsVariable, *c.max_model_rounds);
    const ChatCancellation turn;
    const auto reply = run_turn(turn);
    common::ConfigEnv::instance().remove(kMaxModelRoundsVariable);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(c.expected_error(reply.error())) << reply.error().detail();
    EXPECT_EQ(backend().requests("POST", "/responses").size(), c.model_requests);

    const auto stored = answers();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_NE(stored[0].content.find("Request failed: " + c.label), std::string::npos) << stored[0].content;
    const auto items = items_of(stored[0]);
    const auto failure = items_of_type(items, "turn_failure");
    ASSERT_EQ(failure.size(), 1U);
    EXPECT_EQ(failure[0]["message"], c.label);
    const auto timing = items_of_type(items, "turn_timing");
    ASSERT_EQ(timing.size(), 1U);
    EXPECT_EQ(timing[0]["status"], "failed");
    const auto failed = window_.of_kind("turn_failed");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0]["message"], c.label);
    EXPECT_EQ(failed[0]["full_text"], stored[0].content);
    EXPECT_EQ(failed[0]["message_id"], stored[0].id);
  }
}

// A turn with no command's log around it owns one: the log's end is written
// before the turn returns, and its summary, written durably after the answer
// has gone out, is on disk once the later writes are waited for.
TEST_F(ChatTurnTest, ATurnOwningItsLogEndsItBeforeReturningAndItsSummaryFollows) {
  struct Case {
    std::string name;
    tarvo::testing::Answer answer;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"answered", events_answer(text_round("resp_1", structured_answer("Short answer."))), "ok"},
      {"failed",
       {.status = 400, .body = R"({"error":{"code":"context_length_exceeded","message":"Input is too long"}})"},
       "context_limit_exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(timing_logs());
    start_conversation();
    backend().queue_answer("POST", "/responses", c.answer);

    const ChatCancellation turn;
    (void)run_turn(turn);
    std::optional<json> end;
    for (const json& line : timing_events()) {
      if (line["event"] == "turn.end") end = line["data"];
    }
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["outcome"], c.outcome);

    common::wait_for_later_writes();
    const auto folder = std::filesystem::directory_iterator(timing_logs())->path();
    std::ifstream file(folder / documents::kSummaryFileName);
    ASSERT_TRUE(file) << "no summary in " << folder;
    const json summary = json::parse(file);
    EXPECT_EQ(summary["outcome"], c.outcome);
    EXPECT_EQ(summary["trace_id"], folder.filename().string());
  }
}

// Under the chat-send command, which made its own log current, the turn
// writes into that log and leaves its end to the command.
TEST_F(ChatTurnTest, ATurnUnderACommandsLogWritesIntoItAndLeavesItsEndToTheCommand) {
  const testing::TimingCapture command_log(temp_ / "command-logs");
  queue_round(text_round("resp_1", structured_answer("Short answer.")));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  ASSERT_TRUE(reply) << reply.error().detail();

  std::vector<json> contexts;
  bool ended = false;
  for (const json& line : command_log.events()) {
    if (line["event"] == "turn.context") contexts.push_back(line["data"]);
    if (line["event"] == "turn.end") ended = true;
  }
  EXPECT_EQ(contexts, (std::vector<json>{
                          {{"conversation_id", conversation_id_}, {"model", kModel}, {"streaming", true}}}));
  EXPECT_FALSE(ended);
  EXPECT_FALSE(command_log.stage_events("model.request").empty());
  EXPECT_FALSE(std::filesystem::exists(timing_logs())) << "the turn opened a log of its own";
}

TEST_F(ChatTurnTest, AValidVisualIsStoredAsTheAnswersWidget) {
  const json visual = {
      {"title", "Study plan"},
      {"summary", "How the two notes relate."},
      {"sources", nullptr},
      {"blocks",
       {{{"type", "checklist"}, {"title", "Before"}, {"items", {{{"id", "pack"}, {"label", "Pack the bag"}}}}}}}};
  queue_round(text_round("resp_1", structured_answer("Here is the plan.", visual)));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto stored = answers();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_NE(stored[0].content.find("Here is the plan."), std::string::npos) << stored[0].content;
  std::optional<json> widget_step;
  for (const json& item : items_of(stored[0])) {
    if (item.value("name", "") == "render_ui") widget_step = item;
  }
  ASSERT_TRUE(widget_step) << stored[0].tool_calls.value_or("");
  const auto started = window_.of_kind("tool_call_start");
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0]["name"], "render_ui");
  const auto results = window_.of_kind("tool_call_result");
  ASSERT_EQ(results.size(), 1U);
  const json& summary = results[0]["summary"];
  ASSERT_TRUE(summary.contains("ui") && summary["ui"].contains("id")) << summary.dump();
  const std::string widget_id = summary["ui"]["id"];
  const auto loaded = memory::load_chat_widget(connection(), conversation_id_, widget_id);
  ASSERT_TRUE(loaded) << loaded.error().message();
}

TEST_F(ChatTurnTest, ComputerUseWithoutAnAuthorizationHostIsRefusedAndTheTurnGoesOn) {
  common::ConfigEnv::instance().set(cua_client::kEnableComputerUseVariable, "1");
  start_conversation("Open the Calculator app and add 2 and 3.");
  queue_round(function_call_round("resp_1", {{"cua_repl", {{"code", "await screenshot()"}}}}));
  queue_round(text_round("resp_2", structured_answer("Computer use needs the desktop here.")));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  common::ConfigEnv::instance().remove(cua_client::kEnableComputerUseVariable);
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto bodies = model_requests();
  ASSERT_EQ(bodies.size(), 2U);
  const auto outputs = function_call_outputs(bodies[1]);
  ASSERT_EQ(outputs.size(), 1U) << bodies[1].dump();
  // The computer-use result goes back as the text part of the output.
  const json& parts = outputs[0]["output"];
  ASSERT_TRUE(parts.is_array() && !parts.empty()) << outputs[0].dump();
  EXPECT_EQ(json::parse(parts[0]["text"].get<std::string>())["error"],
            "Computer Use requires an attached desktop authorization host");
  EXPECT_EQ(window_.of_kind("done").size(), 1U);
}

// `depth` arrays, one inside the other: 2 bytes a level. Built as text,
// since a value this deep is what no JSON tree here may hold.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

constexpr std::size_t kHostileDepth = 20'000;

// A page or document the model read can steer it into a call whose
// arguments nest far past any sane depth: that call fails as arguments that
// are not JSON, and the turn goes on.
TEST_F(ChatTurnTest, ArgumentsNestedTooDeepFailTheirCallAndTheTurnGoesOn) {
  const ToolHandlerOverride read_file("read_file", busy_handler(0ms));
  const std::string nested = nested_arrays(kHostileDepth);
  std::vector<json> first = function_call_round("resp_1", {{"read_file", {{"path", "/srv/notes.txt"}}}});
  for (json& event : first) {
    if (event["type"] == "response.function_call_arguments.delta") event["delta"] = nested;
    if (event["type"] == "response.output_item.done") event["item"]["arguments"] = nested;
    if (event["type"] == "response.completed") event["response"]["output"][0]["arguments"] = nested;
  }
  queue_round(first);
  queue_round(text_round("resp_2", structured_answer("That call could not be read.")));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto started = window_.of_kind("tool_call_start");
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0]["name"], "read_file");
  EXPECT_TRUE(started[0]["arguments"] == json::object()) << "the announced arguments are not an empty object";
  const auto bodies = model_requests();
  ASSERT_EQ(bodies.size(), 2U);
  const auto output = testing::function_call_output_text(bodies[1], "call_resp_1_1");
  ASSERT_TRUE(output);
  const json result = json::parse(*output);
  EXPECT_EQ(result["code"], "invalid_tool_arguments");
  EXPECT_EQ(result["error"],
            "Invalid tool arguments JSON: recursion limit exceeded at line 1 column 128. No tool was executed");

  expect_next_turn_answers();
}

// One response holding a good call and seven whose arguments cannot be
// read: each gets its own result (several read alike, and none counts as a
// repeated failure), and the turn goes on to the next request.
TEST_F(ChatTurnTest, MalformedArgumentsFailOnlyTheirCallsAndTheTurnGoesOn) {
  const ToolHandlerOverride read_file("read_file", busy_handler(0ms));
  const std::vector<std::string> malformed = {R"({"path": "/srv/a)", "not json", "[1, 2]", "[]", R"("a string")",
                                              "null", "5"};
  std::vector<ScriptedCall> calls(1 + malformed.size(), ScriptedCall{"read_file", {{"path", "/srv/notes.txt"}}});
  std::vector<json> first = function_call_round("resp_1", calls);
  const auto replace = [&](json& item) {
    const std::string id = item.value("call_id", "");
    for (std::size_t i = 0; i < malformed.size(); ++i) {
      if (id == "call_resp_1_" + std::to_string(i + 2)) item["arguments"] = malformed[i];
    }
  };
  for (json& event : first) {
    if (event["type"] == "response.function_call_arguments.delta") {
      const std::string id = event.value("item_id", "");
      for (std::size_t i = 0; i < malformed.size(); ++i) {
        if (id == "fc_" + std::to_string(i + 2)) event["delta"] = malformed[i];
      }
    }
    if (event["type"] == "response.output_item.done") replace(event["item"]);
    if (event["type"] == "response.completed") {
      for (json& item : event["response"]["output"]) replace(item);
    }
  }
  queue_round(first);
  queue_round(text_round("resp_2", structured_answer("Only one call could be read.")));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto bodies = model_requests();
  ASSERT_EQ(bodies.size(), 2U);
  std::size_t outputs = 0;
  for (const json& output : function_call_outputs(bodies[1])) {
    if (output["call_id"].get<std::string>().starts_with("call_resp_1_")) ++outputs;
  }
  EXPECT_EQ(outputs, 1 + malformed.size()) << bodies[1].dump();
  const auto good = testing::function_call_output_text(bodies[1], "call_resp_1_1");
  ASSERT_TRUE(good);
  EXPECT_EQ(json::parse(*good)["content"], "alpha") << *good;
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    SCOPED_TRACE(malformed[i]);
    const auto output = testing::function_call_output_text(bodies[1], "call_resp_1_" + std::to_string(i + 2));
    ASSERT_TRUE(output);
    const json result = json::parse(*output);
    EXPECT_EQ(result["code"], "invalid_tool_arguments") << *output;
    EXPECT_TRUE(result["error"].get<std::string>().starts_with(kInvalidArgumentsJsonPrefix)) << *output;
  }
}

// Arguments past the stream's line limit are elided as they are read: the
// call is refused as too large, and the turn goes on.
TEST_F(ChatTurnTest, ArgumentsPastTheLineLimitFailTheirCallAsTooLargeAndTheTurnGoesOn) {
  const ToolHandlerOverride read_file("read_file", busy_handler(0ms));
  const std::string huge = json{{"path", std::string(std::size_t{9} << 20, 'a')}}.dump();
  std::vector<json> first = function_call_round("resp_1", {{"read_file", {{"path", "/srv/notes.txt"}}}});
  for (json& event : first) {
    if (event["type"] == "response.function_call_arguments.delta") event["delta"] = huge;
    if (event["type"] == "response.output_item.done") event["item"]["arguments"] = huge;
    if (event["type"] == "response.completed") event["response"]["output"][0]["arguments"] = huge;
  }
  queue_round(first);
  queue_round(text_round("resp_2", structured_answer("That call was too large.")));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  ASSERT_TRUE(reply) << reply.error().detail();
  const auto bodies = model_requests();
  ASSERT_EQ(bodies.size(), 2U);
  const auto output = testing::function_call_output_text(bodies[1], "call_resp_1_1");
  ASSERT_TRUE(output);
  const json result = json::parse(*output);
  EXPECT_EQ(result["code"], "invalid_tool_arguments") << *output;
  EXPECT_EQ(result["error"], kArgumentsTooLarge) << *output;
  EXPECT_LT(bodies[1].dump().size(), std::size_t{1} << 20) << "the elided text is not sent back";
}

// An event whose payload nests too deep does not parse as JSON, so the
// stream drops it like any line that is not an event.
TEST_F(ChatTurnTest, AnEventNestedTooDeepIsDroppedAndTheTurnGoesOn) {
  std::vector<std::string> chunks = sse_chunks(text_round("resp_1", structured_answer("A cache keeps copies.")));
  const std::string hostile = R"({"type":"response.output_item.done","output_index":1,"item":{"id":"rs_1",)"
                              R"("type":"reasoning","summary":)" +
                              nested_arrays(kHostileDepth) + "}}";
  chunks.insert(chunks.begin() + 2, "data: " + hostile + "\n\n");
  backend().queue_answer("POST", "/responses", event_answer(std::move(chunks)));

  const ChatCancellation turn;
  const auto reply = run_turn(turn);
  ASSERT_TRUE(reply) << reply.error().detail();
  EXPECT_NE(reply->text.find("A cache keeps copies."), std::string::npos) << reply->text;

  expect_next_turn_answers();
}

}  // namespace
}  // namespace tarvo::assistant
