// Chat turns end to end through the harness program, signed in against the
// stand-in backend whose model rounds the test scripts: an indexed document
// answers a question through the file tools while the answer streams to the
// window and is stored; a trickling turn is stopped; a busy window refuses a
// second chat while the spotlight runs one; a signed-out window runs none.

#include "assistant/tests/scripted_rounds.hpp"
#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::assistant::testing::event_answer;
using tarvo::assistant::testing::function_call_output_text;
using tarvo::assistant::testing::function_call_round;
using tarvo::assistant::testing::sse_chunks;
using tarvo::assistant::testing::structured_answer;
using tarvo::assistant::testing::text_round;
using tarvo::assistant::testing::text_round_opening;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;
using tarvo::testing::kLogin;
using tarvo::testing::kAwaitScan;

// The three pieces streamed in the first test must join to exactly this text, since the stored
// message and the reply are compared with the whole of it.
constexpr std::string_view kAnswer = "The 2025 budget is 42,000.";
constexpr std::string_view kBudgetText = "Budget 2025: 42,000 in total.";
// Checked with ends_with, so any amount of partial answer may stand before it but nothing after
// it.
constexpr std::string_view kStoppedNotice = "Stopped. Work may be incomplete.";
// Upper bound for one polling wait. The loops leave as soon as their condition holds, so only a
// wait that fails takes the full 90 seconds.
constexpr auto kPatience = 90s;

// A round that answers `answer` with its text streamed in the deltas
// `pieces` (which make up `answer`).
std::vector<json> text_round_in_pieces(std::string_view response_id, std::string_view answer,
                                       const std::vector<std::string>& pieces) {
  // The pieces cover only the answer, while the model sends it wrapped by structured_answer. The
  // answer has to stand verbatim inside the wrapped text, because `at` splits it into what comes
  // before the answer and what comes after.
  const std::string whole = structured_answer(answer);
  const std::size_t at = whole.find(answer);
  // The first delta carries the wrapper's opening and the last its closing, so joined deltas give
  // `whole` again. This needs at least two pieces, as front and back are sent separately. With
  // three pieces the loop adds only index 1, giving opening + "The 2025 ", "budget is " and
  // "42,000." + closing.
  std::vector<std::string> deltas{whole.substr(0, at) + pieces.front()};
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) deltas.push_back(pieces[i]);
  deltas.push_back(pieces.back() + whole.substr(at + answer.size()));

  std::vector<json> events;
  // Non-delta events pass through unchanged and in place. A delta event is replaced by the full
  // set of deltas, so this relies on text_round putting the whole text into a single delta event;
  // two of them would send the answer twice.
  for (json& event : text_round(response_id, whole, 1)) {
    if (event["type"] != "response.output_text.delta") {
      events.push_back(std::move(event));
      continue;
    }
    for (const auto& delta : deltas) {
      // Copying the event keeps its other fields, so the pieces differ from the original only in
      // their text.
      json piece = event;
      piece["delta"] = delta;
      events.push_back(std::move(piece));
    }
  }
  // The copies share one sequence number, so the whole round is numbered again from 1. Three
  // deltas in place of one push every later event back by two.
  for (std::size_t i = 0; i < events.size(); ++i) events[i]["sequence_number"] = i + 1;
  return events;
}

class ChatSendHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    std::filesystem::create_directories(root());
    // The files must exist before the program starts, as start() waits for the scan that indexes
    // them. Only this one has "budget" in its name; the others give the search something to leave
    // out, and report.docx holds plain text under a document's extension.
    write(root() / "budget-2025.txt", kBudgetText);
    write(root() / "notes.md", "# Notes\nNothing about money.\n");
    write(root() / "report.docx", "not much of a document");
    const auto seeded = tarvo::testing::seed_workspace(db_path(), "W", root());
    ASSERT_TRUE(seeded) << seeded.error();
  }

  static void write(const std::filesystem::path& path, std::string_view text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before write() returns. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
  }

  // Reads backend_, so it can be called only once SetUp has started the backend. The credentials
  // path lies under home_, which keeps one test's sign-in apart from another's.
  std::vector<std::string> environment() const {
    return {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
            "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }

  // The home path is resolved because a temporary directory can sit behind a symbolic link, as
  // /tmp does on macOS. indexed_file_id compares full path strings, so the test has to spell the
  // root the way it was seeded.
  std::filesystem::path root() const { return std::filesystem::weakly_canonical(home_.path()) / "root"; }
  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }
  std::filesystem::path timing_logs() const { return db_path().parent_path() / "logs" / "task-timing"; }

  // Signs in and waits until the root is indexed.
  void start(HarnessProcess& harness) {
    ASSERT_TRUE(harness.started());
    ASSERT_TRUE(harness.send(kLogin));
    ASSERT_TRUE(harness.send(kAwaitScan));
    // A line with an "await_log" key is the harness's word that the awaited scan was logged.
    // Nothing before this point may count on the index.
    ASSERT_TRUE(wait_for_lines(harness, [](const json& line) { return line.contains("await_log"); }, 1));
    // The memory learner asks the model too, and would take rounds queued
    // for a chat; start-up switched learning on, so it goes off only now.
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    // OR REPLACE is needed because the row may already be there from start-up, and a plain insert
    // would then fail on its key. The value is stored as the text 'false'.
    ASSERT_TRUE(connection->execute(
        "INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)"));
  }

  // Parsing without exceptions turns a line that is not JSON into a discarded value instead of
  // ending the test. Such lines are kept, so index i here is output line i; the first test relies
  // on that when it starts reading at before_turn.
  static std::vector<json> parsed(const HarnessProcess& harness) {
    std::vector<json> lines;
    for (const auto& line : harness.lines()) lines.push_back(json::parse(line, nullptr, false));
    return lines;
  }

  template <class Pick>
  static std::vector<json> picked(const HarnessProcess& harness, Pick pick) {
    std::vector<json> lines;
    for (auto& line : parsed(harness)) {
      // The object check comes first because value() throws on anything but an object. Predicates
      // can therefore use contains() and value() directly.
      if (line.is_object() && pick(line)) lines.push_back(std::move(line));
    }
    return lines;
  }

  // Waits until `count` output lines satisfy `pick`.
  template <class Pick>
  static bool wait_for_lines(const HarnessProcess& harness, Pick pick, std::size_t count) {
    // The count covers all output since the program started, not since this call. To wait for a
    // second answer a caller passes 2, even if the first was already read. The steady clock keeps
    // the deadline free of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (picked(harness, pick).size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  static auto answer_of(std::string_view command) {
    // The returned predicate outlives this call, so it owns a copy of the command instead of
    // holding the view. Lines without "cmd" give the default "" and don't match.
    return [command = std::string(command)](const json& line) { return line.value("cmd", "") == command; };
  }
  // The `count`-th answer of `command` (from 1), once it came.
  static json answer(const HarnessProcess& harness, std::string_view command, std::size_t count) {
    // On a timeout the caller gets an object such as {"missing":"chat_send"}. Its
    // contains("reply") check then fails and prints which answer never came, and the index below
    // is never out of range.
    if (!wait_for_lines(harness, answer_of(command), count)) return json{{"missing", command}};
    // Answers are numbered in the order they were printed, not the order the commands were sent.
    // In the busy-window test the first chat sent is the third to answer.
    return picked(harness, answer_of(command))[count - 1];
  }

  // Chat stream events in output order.
  static std::vector<json> stream_events(const HarnessProcess& harness) {
    return picked(harness, [](const json& line) { return line.value("event", "") == "tarvo://chat-stream"; });
  }

  // The outcome each finished timing log ended with.
  std::multiset<std::string> outcomes() const {
    // Directory iteration has no defined order, so the outcomes are compared as a multiset, which
    // still counts repeats such as two "ok" turns.
    std::multiset<std::string> found;
    // Iterating a directory that does not exist would throw, and before any turn was logged there
    // may be none.
    if (!std::filesystem::exists(timing_logs())) return found;
    for (const auto& turn : std::filesystem::directory_iterator(timing_logs())) {
      std::ifstream in(turn.path() / "events.jsonl");
      for (std::string line; std::getline(in, line);) {
        const json event = json::parse(line, nullptr, false);
        // A log still without its "turn.end" line adds nothing, so the size of the result is the
        // number of finished turns.
        if (event.is_object() && event["event"] == "turn.end") found.insert(event["data"]["outcome"]);
      }
    }
    return found;
  }

  // The stored messages of a conversation as (role, content), in order.
  using Messages = std::vector<std::pair<std::string, std::string>>;
  Messages stored(std::int64_t conversation) const {
    Messages rows;
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    // Failures come back as a marker row and not as an empty list, so a comparison shows
    // "unopened" or "unprepared" instead of looking like a conversation without messages.
    if (!connection) return {{"unopened", ""}};
    auto statement = connection->prepare("SELECT role, content FROM messages WHERE conversation_id = ?1 ORDER BY id");
    if (!statement || !statement->bind(1, conversation)) return {{"unprepared", ""}};
    // An error from step() counts as false and ends the loop just as the last row does.
    while (statement->step().value_or(false)) {
      rows.emplace_back(statement->column_text(0).value_or(""), statement->column_text(1).value_or(""));
    }
    return rows;
  }

  // The id the index gave the file `name` of the root.
  std::optional<std::int64_t> indexed_file_id(std::string_view name) const {
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return std::nullopt;
    auto statement = connection->prepare("SELECT id FROM files WHERE path = ?1");
    // The path is matched as a whole string, so a file the index has not seen and a query that
    // fails both give nullopt.
    if (!statement || !statement->bind(1, (root() / name).string())) return std::nullopt;
    if (!statement->step().value_or(false)) return std::nullopt;
    return statement->column_int64(0);
  }

  // The model requests, in order.
  std::vector<json> model_requests() const {
    std::vector<json> bodies;
    // Unlike the output lines, a body that is not JSON throws here and fails the test.
    for (const auto& request : backend_->requests("POST", "/responses")) bodies.push_back(json::parse(request.body));
    return bodies;
  }

  void queue_round(const std::vector<json>& events) {
    // Queued rounds are handed out in order to whichever request comes next, not tied to a
    // particular chat. Queue them in the order in which the chats will ask.
    backend_->queue_answer("POST", "/responses", event_answer(sse_chunks(events)));
  }
  // A round whose events come one every `interval`.
  void queue_trickling_round(const std::vector<json>& events, std::chrono::milliseconds interval) {
    auto answer = event_answer(sse_chunks(events));
    answer.chunk_interval = interval;
    backend_->queue_answer("POST", "/responses", std::move(answer));
  }

  // Declared before backend_ so that it is destroyed after it: the backend shuts down while the
  // directory still exists.
  TempDir home_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(ChatSendHarnessTest, AnIndexedDocumentAnswersThroughTheFileToolsAndAStoppedTurnFreesTheWindow) {
  HarnessProcess harness(home_, "milestone", environment());
  start(harness);
  const std::string budget_path = (root() / "budget-2025.txt").string();
  // One turn takes three model rounds here: search, read, answer. The path in the second is worked
  // out by the test and not taken from the search result, so what the search returned is checked
  // separately through the recorded requests.
  queue_round(function_call_round("resp_1", {{"query_files", {{"name_contains", "budget"}}}}));
  queue_round(function_call_round("resp_2", {{"read_file", {{"path", budget_path}}}}));
  queue_round(text_round_in_pieces("resp_3", kAnswer, {"The 2025 ", "budget is ", "42,000."}));

  // Everything printed up to here belongs to start-up and is skipped when the turn's events are
  // read.
  const std::size_t before_turn = harness.lines().size();
  ASSERT_TRUE(harness.send(
      R"({"cmd":"chat_send","args":{"userText":"What is our 2025 budget?","workspace":"W","streamId":"s1"}})"));
  const json reply = answer(harness, "chat_send", 1);
  ASSERT_TRUE(reply.contains("reply")) << reply;
  ASSERT_TRUE(reply["reply"].is_object()) << reply;
  const std::int64_t conversation = reply["reply"]["conversation_id"];
  EXPECT_EQ(reply["reply"]["assistant_text"], kAnswer) << reply;
  EXPECT_EQ(reply["reply"]["model"], "tarvo-response") << reply;
  // Comparing the whole reply also catches a member beyond these three.
  EXPECT_EQ(reply.dump(), json({{"cmd", "chat_send"},
                                {"reply",
                                 {{"conversation_id", conversation},
                                  {"assistant_text", kAnswer},
                                  {"model", "tarvo-response"}}}})
                              .dump())
      << "members in order";

  // What the turn showed, in order: stream events to "main" only with the
  // stream id, and the history changes around them.
  const auto lines = parsed(harness);
  std::vector<std::string> shown;
  std::vector<std::string> deltas;
  for (std::size_t i = before_turn; i < lines.size(); ++i) {
    const json& line = lines[i];
    if (!line.is_object() || !line.contains("event")) continue;
    if (line["event"] == "tarvo://history-changed") {
      EXPECT_EQ(line["target"], nullptr);
      EXPECT_EQ(line["payload"],
                json({{"conversation_id", conversation}, {"deleted", false}, {"origin", "main"}}));
      shown.push_back("history-changed");
      continue;
    }
    if (line["event"] != "tarvo://chat-stream") continue;
    EXPECT_EQ(line["target"], "main") << line;
    EXPECT_EQ(line["payload"]["stream_id"], "s1") << line;
    const std::string kind = line["payload"]["kind"];
    // Taken before the filters below, so each piece is kept although `shown` lists a run of text
    // only once.
    if (kind == "text_delta") deltas.push_back(line["payload"].value("delta", ""));
    if (kind == "response_format") {
      EXPECT_EQ(line["payload"]["version"], 2) << line;
    }
    if (kind == "done") {
      EXPECT_EQ(line["payload"]["status"], "completed") << line;
    }
    // These kinds are left out of the comparison, so they may appear anywhere and in any number.
    if (kind == "connection" || kind == "tool_call_args_delta" || kind == "reasoning") continue;
    // Adjacent text deltas fold into one entry: the three pieces give a single "text_delta". Text
    // interrupted by another listed kind would show up twice and fail the comparison.
    if (kind == "text_delta" && !shown.empty() && shown.back() == kind) continue;
    shown.push_back(kind);
  }
  // The two groups of tool_call entries are query_files and read_file. History changes twice, once
  // after the user's message and once after "done".
  const std::vector<std::string> expected_shown = {
      "user_message",     "history-changed", "response_format", "tool_call_pending", "tool_call_start",
      "tool_call_result", "tool_call_pending", "tool_call_start", "tool_call_result",  "text_delta",
      "done",             "history-changed"};
  EXPECT_EQ(shown, expected_shown);
  EXPECT_EQ(deltas, (std::vector<std::string>{"The 2025 ", "budget is ", "42,000."}));

  // The later requests carry the search's file id and the file's text.
  const auto requests = model_requests();
  // Exactly the two tool rounds and the answer; a fourth request would mean something else had
  // used the model during the turn.
  ASSERT_EQ(requests.size(), 3u);
  const json& second = requests[1];
  // The output of a call travels in the request after the round that made it, so the result for
  // resp_1 is in requests[1] and the one for resp_2 in requests[2].
  const auto found = function_call_output_text(second, "call_resp_1_1");
  ASSERT_TRUE(found) << second.dump();
  const std::optional<std::int64_t> file_id = indexed_file_id("budget-2025.txt");
  ASSERT_TRUE(file_id);
  EXPECT_NE(found->find(fmt::format(R"("file_id":{})", *file_id)), std::string::npos) << *found;
  EXPECT_NE(found->find("budget-2025.txt"), std::string::npos) << *found;
  const json& third = requests[2];
  const auto read = function_call_output_text(third, "call_resp_2_1");
  ASSERT_TRUE(read) << third.dump();
  EXPECT_NE(read->find(kBudgetText), std::string::npos) << *read;

  // Just two rows: the tool calls in between leave no messages of their own.
  EXPECT_EQ(stored(conversation), (Messages{{"user", "What is our 2025 budget?"}, {"assistant", std::string(kAnswer)}}));
  ASSERT_TRUE(harness.send(fmt::format(R"({{"cmd":"chat_get_messages","args":{{"conversationId":{}}}}})", conversation)));
  const json history = answer(harness, "chat_get_messages", 1);
  ASSERT_TRUE(history.contains("reply") && history["reply"].is_array()) << history;
  ASSERT_EQ(history["reply"].size(), 2u) << history;
  EXPECT_EQ(history["reply"][0]["role"], "user");
  EXPECT_EQ(history["reply"][0]["content"], "What is our 2025 budget?");
  EXPECT_EQ(history["reply"][1]["role"], "assistant");
  EXPECT_EQ(history["reply"][1]["content"], kAnswer);

  // A second turn whose answer trickles in, stopped after its first text.
  std::vector<json> trickle = text_round_opening("resp_4", structured_answer("A long answer that takes its time"), 12);
  // Half a second between events leaves time for the stop to arrive while the answer is still
  // coming.
  queue_trickling_round(trickle, 500ms);
  // The turn must still be running when the stop is sent, hence "nowait". Doubled braces are fmt's
  // escape for literal ones; the lone pair takes the conversation id.
  ASSERT_TRUE(harness.send(fmt::format(
      R"({{"cmd":"chat_send","args":{{"userText":"And 2026?","conversationId":{},"streamId":"s2"}},"nowait":true}})",
      conversation)));
  // The match names s2 because the first turn already printed text deltas for s1. Waiting for the
  // result line before sending chat_stop makes sure some text was shown when the stop lands.
  ASSERT_TRUE(harness.send(
      R"({"await_event":"tarvo://chat-stream","match":{"kind":"text_delta","stream_id":"s2"},"timeout_ms":60000})"));
  ASSERT_TRUE(wait_for_lines(harness, [](const json& line) { return line.contains("await_event"); }, 1));
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_stop","args":{"streamId":"s2"}})"));
  EXPECT_EQ(answer(harness, "chat_stop", 1), json({{"cmd", "chat_stop"}, {"reply", nullptr}}));
  // The second chat_send answer of the run; a stopped turn answers with an error and not with its
  // partial text.
  const json stopped = answer(harness, "chat_send", 2);
  EXPECT_TRUE(stopped.contains("error")) << stopped;

  // The stopped turn's "done" came before the stop's answer.
  std::optional<std::size_t> done_at;
  std::optional<std::size_t> stop_at;
  const auto after = parsed(harness);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const json& line = after[i];
    if (!line.is_object()) continue;
    if (line.value("event", "") == "tarvo://chat-stream" && line["payload"]["stream_id"] == "s2" &&
        line["payload"]["kind"] == "done") {
      EXPECT_EQ(line["payload"]["status"], "stopped") << line;
      done_at = i;
    }
    if (line.value("cmd", "") == "chat_stop") stop_at = i;
  }
  ASSERT_TRUE(done_at && stop_at);
  EXPECT_LT(*done_at, *stop_at);
  const auto messages_now = stored(conversation);
  // Two messages from the first turn, then the new question and the stopped answer at index 3.
  ASSERT_EQ(messages_now.size(), 4u);
  EXPECT_EQ(messages_now[3].first, "assistant");
  // How much text came before the stop depends on timing, so only the ending is fixed.
  EXPECT_TRUE(messages_now[3].second.ends_with(kStoppedNotice)) << messages_now[3].second;
  EXPECT_EQ(outcomes(), (std::multiset<std::string>{"ok", "cancelled"}));

  // The window takes its next chat at once.
  queue_round(text_round("resp_5", structured_answer("Not planned yet.")));
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_send","args":{"userText":"Anything else?","streamId":"s3"}})"));
  const json third_reply = answer(harness, "chat_send", 3);
  EXPECT_TRUE(third_reply.contains("reply")) << third_reply;

  // finish() gives a wait status, so a death by signal has to be told apart from an exit before
  // the exit code means anything.
  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ChatSendHarnessTest, OneChatPerWindowStopsOfOtherStreamsAndNoChatSignedOut) {
  HarnessProcess harness(home_, "busy", environment());
  start(harness);
  // The main window's turn waits on its model round until the test lets it
  // go; the spotlight's is answered at once.
  auto held = event_answer(sse_chunks(text_round("resp_1", structured_answer("Main answer."))));
  held.hold = true;
  // Queued first so that the main chat takes it. wait_for_held below confirms that before any
  // other chat is sent; otherwise the spotlight's request could pick up the held round and the
  // main one be answered at once.
  backend_->queue_answer("POST", "/responses", std::move(held));
  queue_round(text_round("resp_2", structured_answer("Spotlight answer.")));

  ASSERT_TRUE(harness.send(R"({"cmd":"chat_send","args":{"userText":"first","streamId":"m1"},"nowait":true})"));
  ASSERT_TRUE(backend_->wait_for_held(1, 60s));
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_send","args":{"userText":"second","streamId":"m2"}})"));
  // The refused chat is the first to answer, since m1 is still held.
  EXPECT_EQ(answer(harness, "chat_send", 1),
            json({{"cmd", "chat_send"}, {"error", "A chat is already running in this window"}}));
  // Stopping a stream that isn't running gets the same null reply as a real stop. That it left m1
  // alone shows only later, when m1 delivers its full answer.
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_stop","args":{"streamId":"other"}})"));
  EXPECT_EQ(answer(harness, "chat_stop", 1), json({{"cmd", "chat_stop"}, {"reply", nullptr}}));
  ASSERT_TRUE(
      harness.send(R"({"cmd":"chat_send","args":{"userText":"from spotlight","streamId":"p1"},"window":"spotlight"})"));
  const json spotlight = answer(harness, "chat_send", 2);
  ASSERT_TRUE(spotlight.contains("reply")) << spotlight;
  EXPECT_EQ(spotlight["reply"]["assistant_text"], "Spotlight answer.");

  // The main chat went on through all of it.
  backend_->release_held();
  const json main = answer(harness, "chat_send", 3);
  ASSERT_TRUE(main.contains("reply")) << main;
  EXPECT_EQ(main["reply"]["assistant_text"], "Main answer.");
  // A chat refused for a busy window still writes a timing log, while the signed-out one below
  // does not, so the count stays at 3.
  EXPECT_EQ(outcomes(), (std::multiset<std::string>{"rejected_busy", "ok", "ok"}));

  ASSERT_TRUE(harness.send(R"({"cmd":"account_logout"})"));
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_send","args":{"userText":"signed out"}})"));
  EXPECT_EQ(answer(harness, "chat_send", 4), json({{"cmd", "chat_send"}, {"error", "account_sign_in_required"}}));
  EXPECT_EQ(outcomes().size(), 3u) << "a refused chat wrote a timing log";

  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The message memory embeds the user's text once, as a query: an empty
// purpose, the journal entry settled, the vector kept on the episode.
TEST_F(ChatSendHarnessTest, TheUserMessageIsEmbeddedOnceAsAQueryAndKeptOnItsEpisode) {
  auto account = backend_->account();
  account.client_config["embedding_dimensions"] = 512;
  // Set before start() so that the client configuration already asks for 512 dimensions when the
  // program signs in.
  backend_->set_account(account);
  HarnessProcess harness(home_, "milestone", environment());
  start(harness);
  // Must equal the userText sent below, because it is used to find the episode and to check the
  // embedding input.
  constexpr std::string_view kQuestion = "Which colour was the bicycle?";
  queue_round(text_round("resp_1", structured_answer(kAnswer), 1));

  ASSERT_TRUE(harness.send(
      R"({"cmd":"chat_send","args":{"userText":"Which colour was the bicycle?","workspace":"W","streamId":"s1"}})"));
  const json reply = answer(harness, "chat_send", 1);
  ASSERT_TRUE(reply.contains("reply")) << reply;

  // The episode of the user message, once its vector is there.
  struct Episode {
    std::string model;
    std::int64_t dim = 0;
    std::int64_t bytes = 0;
  };
  // Opens a new connection on each poll and gives nullopt both on failure and while there is no
  // vector. The NOT NULL condition matters because an episode can be stored before its embedding
  // arrives.
  const auto episode = [&]() -> std::optional<Episode> {
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return std::nullopt;
    auto statement = connection->prepare(
        "SELECT embedding_model, embedding_dim, length(embedding) FROM memory_episodes"
        " WHERE content = ?1 AND embedding IS NOT NULL");
    if (!statement || !statement->bind(1, kQuestion)) return std::nullopt;
    if (!statement->step().value_or(false)) return std::nullopt;
    return Episode{statement->column_text(0).value_or(""), statement->column_int64(1), statement->column_int64(2)};
  };
  // The vector's arrival is watched in the database and not in the output, so wait_for_lines can't
  // be used here.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!episode() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  const auto kept = episode();
  ASSERT_TRUE(kept) << "no embedded episode of the user message";
  EXPECT_EQ(kept->model, account.client_config["embedding_model"].get<std::string>());
  EXPECT_EQ(kept->dim, 512);
  // Four bytes for each dimension, 2048 in all.
  EXPECT_EQ(kept->bytes, 4 * 512);

  const auto requests = backend_->requests("POST", "/embeddings");
  ASSERT_EQ(requests.size(), 1u);
  // The purpose goes out empty; the stand-in's HTTP library drops an empty
  // header line, so it shows as empty or missing, and the signature, which
  // covers the purpose, held for the empty value.
  EXPECT_EQ(requests[0].signature_rejection, std::nullopt);
  EXPECT_EQ(requests[0].header("X-Tarvo-Purpose").value_or(""), "");
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["input"], json::array({kQuestion}));
  EXPECT_EQ(body["dimensions"], 512);

  auto journal = tarvo::store::Connection::open(db_path().parent_path() / "background-requests.sqlite3",
                                                SQLITE_OPEN_READONLY);
  ASSERT_TRUE(journal) << journal.error().message();
  auto rows = journal->prepare("SELECT count(*) FROM automatic_requests WHERE scope = 'query_embeddings'");
  // count(*) gives a row even when nothing matches, so a missing row means the query itself
  // failed.
  ASSERT_TRUE(rows && rows->step_row());
  EXPECT_EQ(rows->column_int64(0), 0) << "the query's journal entry is settled";
}

// The reply waits for no embedding: with the stand-in holding the
// embeddings request of the user's message, chat_send answers and the
// request is still held; once it is let go, the vector reaches the episode.
TEST_F(ChatSendHarnessTest, TheReplyComesWhileTheUserMessagesEmbeddingIsStillOut) {
  auto account = backend_->account();
  account.client_config["embedding_dimensions"] = 512;
  backend_->set_account(account);
  HarnessProcess harness(home_, "after-reply", environment());
  start(harness);
  queue_round(text_round("resp_1", structured_answer(kAnswer), 1));
  // Queued after start(), so that nothing asked for during start-up can take the hold meant for
  // the user's message.
  backend_->queue_answer("POST", "/embeddings", {.standard = true, .hold = true});

  ASSERT_TRUE(harness.send(
      R"({"cmd":"chat_send","args":{"userText":"Where did the bicycle go?","workspace":"W","streamId":"s1"}})"));
  // Nothing has been released yet, so a chat_send that waited for the embedding would run into the
  // 90 second limit and come back as "missing".
  const json reply = answer(harness, "chat_send", 1);
  ASSERT_TRUE(reply.contains("reply")) << reply;
  EXPECT_EQ(reply["reply"]["assistant_text"], kAnswer);
  ASSERT_TRUE(backend_->wait_for_held(1, kPatience)) << "the embedding was not asked for after the reply";

  const auto embedded = [&] {
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return false;
    auto statement = connection->prepare(
        "SELECT count(*) FROM memory_episodes WHERE content = 'Where did the bicycle go?' AND embedding IS NOT NULL");
    // Any database failure also counts as not embedded. The comparison with 1 means a second
    // embedded episode with the same text would not pass either.
    return statement && statement->step().value_or(false) && statement->column_int64(0) == 1;
  };
  EXPECT_FALSE(embedded()) << "the episode has its vector before the embedding was answered";
  backend_->release_held();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!embedded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(embedded()) << "no embedded episode of the user message";
  // Counted after the vector has arrived, so a repeated request made on the way there would show.
  EXPECT_EQ(backend_->count("POST", "/embeddings"), 1u);

  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
