// Computer use through whole chat turns: the stand-in backend plays the
// model, the service stand-in placed as Helpers/tarvo-cua-service plays the
// computer-use service (and, in its kernel-host mode, runs the real kernel
// under bubblewrap), and a scripted authorization host plays the user. One
// conversation keeps its kernel across the turns until a stop, whether the
// stop comes during a cell or while the model answers between cells.

#include "assistant/chat/turn_loop/run_chat_turn.hpp"

#include "assistant/tests/stream_stand_in.hpp"
#include "common/config_env.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "cua/client/kernel/kernel_namespace.hpp"
#include "cua/client/tests/standin_fixture.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/migrate.hpp"
#include "tests/support/cua_scripted_host.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using testing::event_answer;
using testing::function_call_outputs;
using testing::function_call_round;
using testing::held_open_round;
using testing::sse_chunks;
using testing::structured_answer;
using testing::text_round;

// Both the stored conversation and the turns run on it take this name, so the two agree.
constexpr std::string_view kModel = "tarvo-response";
using cua_client::testing::editor_info;
using cua_client::testing::editor_state;

// The one call output of a request as the model reads it: the cell's
// outputs as text parts, then the rest of the envelope as JSON text.
json output_parts(const json& body) {
  // A request with no call output, with several, or with a plain-string output gives an empty
  // array, so the callers below see nothing instead of a part of the wrong call.
  const auto outputs = function_call_outputs(body);
  if (outputs.size() != 1 || !outputs[0]["output"].is_array()) return json::array();
  return outputs[0]["output"];
}

// The envelope is the last part. Parsing runs with exceptions off, so text that is not JSON comes
// back as a discarded value; a request without parts gives null.
json cell_output(const json& body) {
  const json parts = output_parts(body);
  if (parts.empty()) return json();
  return json::parse(parts.back().value("text", ""), nullptr, false);
}

// The cell's own text comes ahead of the envelope, so a kernel's docs show up here. An empty
// string means that the request had no parts.
std::string first_text(const json& body) {
  const json parts = output_parts(body);
  return parts.empty() ? std::string() : parts[0].value("text", "");
}

// Matches by prefix, so the tests can leave out the rest of a long instruction. Content may be a
// plain string or a list of parts; of a list, the first part alone is looked at.
bool has_developer_text(const json& body, std::string_view start) {
  for (const json& item : body.value("input", json::array())) {
    if (item.value("role", "") != "developer") continue;
    const json& content = item["content"];
    const std::string text = content.is_string() ? content.get<std::string>()
                             : content.is_array() && !content.empty() ? content[0].value("text", "")
                                                                      : "";
    if (text.starts_with(start)) return true;
  }
  return false;
}

// The processes of kernels started in `folder` (bubblewrap and Node.js):
// their command lines name the bridge script there.
std::vector<int> kernel_hosts(const std::filesystem::path& folder) {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process directories in /proc have names made of digits alone; entries such as "meminfo" or
    // "self" are skipped, which also keeps std::stoi below from throwing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The kernel separates arguments with NUL bytes. A std::string keeps them, so the search
    // reaches past the first argument. A process that ended after the listing leaves this empty
    // and is not counted.
    const std::string cmdline = text.str();
    // The folder ties the match to this fixture's kernels; the script name alone would also match
    // kernels of another test running on the same machine.
    if (cmdline.find("kernel.cjs") != std::string::npos && cmdline.find(folder.string()) != std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

// Holds one conversation in a real store and runs turns on it: next_turn stores the user message
// and queues the model's rounds, then run_turn plays them. The model's requests and the window
// events start afresh with next_turn, while the service's log and record_ keep growing through the
// test, so counts taken from those two are totals over its turns.
class ComputerUseTurnTest : public testing::ModelStandInTest {
 protected:
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    // The switch sits in a shared ConfigEnv instance, so TearDown has to remove it, or later tests
    // in the same process would run with it on.
    common::ConfigEnv::instance().set(cua_client::kEnableComputerUseVariable, "1");
    std::filesystem::create_directories(temp_ / "data");
    auto opened = store::open_store_at(temp_ / "data" / "tarvo.db");
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can dereference
    // store_ without checking it.
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    auto conversation = memory::create_conversation(store_->connection, std::string(kModel), std::nullopt);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_id_ = *conversation;
    // An array gives the answers of successive calls over the whole test, not per turn. The
    // 30-second delay in the fourth one holds that call open long enough for the stop to land
    // inside it.
    folders_.home().script(json{{"methods",
                                 {{"resolveApp", {{"result", editor_info()}}},
                                  // Turn 1 observes twice, turn 2 once; turn 3's waits.
                                  {"getAppState", json::array({{{"result", editor_state()}},
                                                               {{"result", editor_state()}},
                                                               {{"result", editor_state()}},
                                                               {{"delay_ms", 30000}, {"result", editor_state()}},
                                                               {{"result", editor_state()}}})},
                                  {"click", {{"result", nullptr}}},
                                  {"pressKey", {{"result", nullptr}}}}}});
  }
  void TearDown() override {
    common::ConfigEnv::instance().remove(cua_client::kEnableComputerUseVariable);
    testing::ModelStandInTest::TearDown();
  }

  // The next user message of the conversation, its rounds, and a clean slate.
  void next_turn(std::string_view request, const std::vector<std::vector<json>>& rounds) {
    // Answers an earlier turn left unused would otherwise be served first, and old requests would
    // shift the indexes into model_requests. Because of this clearing, an extra answer has to be
    // queued after next_turn, not before it.
    backend().clear_answers();
    backend().clear_requests();
    {
      const std::lock_guard lock(events_mutex_);
      events_.clear();
    }
    // The turn is started with the conversation's id and no text, so the request must be in the
    // store before run_turn.
    ASSERT_TRUE(memory::insert_chat_message(store_->connection, conversation_id_, memory::MessageRole::kUser, request,
                                            std::nullopt, std::nullopt, std::nullopt));
    for (const auto& round : rounds) backend().queue_answer("POST", "/responses", event_answer(sse_chunks(round)));
  }

  // The same stop reaches the turn and, through its token, the scripted host. The host is made
  // anew for each turn, but they share record_, so approvals and confirmations add up.
  tl::expected<ChatTurnReply, ChatError> run_turn(const ChatCancellation& turn) {
    return run_chat_turn_with_cua_host(*store_, conversation_id_, std::string(kModel), false, turn, sink_,
                         tarvo::testing::scripted_cua_host(record_, turn.stop_token()));
  }

  // A turn of one cell and then the answer, on a kernel this turn starts: the
  // cell's output opens with the kernel's docs, which only the first cell of
  // a kernel carries.
  void expect_hello_on_a_new_kernel(std::string_view cell_response, std::string_view answer_response) {
    // The cell touches no app, so the turn needs no approval or observation and the docs are what
    // is tested. With an older kernel still alive, the output would not open with them.
    next_turn("Open the Calculator app and say hello.",
              {function_call_round(cell_response, {{"cua_repl", {{"code", "nodeRepl.write('here')"}}}}),
               text_round(answer_response, structured_answer("Yes."))});
    const ChatCancellation turn;
    const auto reply = run_turn(turn);
    ASSERT_TRUE(reply) << reply.error().detail();
    const auto bodies = model_requests();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(first_text(bodies[1]).starts_with("Tarvo persistent Computer Use JavaScript kernel.\n"))
        << cell_output(bodies[1]).dump();
  }

  // In order of arrival: bodies[0] opens the turn, and bodies[n] follows round n, so the output of
  // a turn's first cell is in bodies[1].
  std::vector<json> model_requests() {
    std::vector<json> bodies;
    for (const auto& request : backend().requests("POST", "/responses")) bodies.push_back(json::parse(request.body));
    return bodies;
  }

  // Counts since the start of the test, as next_turn does not clear the service's log.
  std::size_t logged(std::string_view method) const {
    const auto methods = folders_.home().methods();
    return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
  }

  // Returns copies taken under the lock, so the caller can walk them while the sink goes on adding
  // events.
  std::vector<json> window_events(std::string_view kind) {
    const std::lock_guard lock(events_mutex_);
    std::vector<json> found;
    for (const json& event : events_) {
      if (event.value("kind", "") == kind) found.push_back(event);
    }
    return found;
  }

  cua_client::testing::KernelFolders folders_;
  std::optional<store::Store> store_;
  std::int64_t conversation_id_ = 0;
  std::shared_ptr<tarvo::testing::CuaHostRecord> record_ = std::make_shared<tarvo::testing::CuaHostRecord>();
  std::mutex events_mutex_;
  std::vector<json> events_;
  // Declared after the mutex and the list it uses, so both exist before it does and outlive it.
  // The lock matters where a turn runs on a thread of its own.
  TurnEventSink sink_ = [this](json event) {
    const std::lock_guard lock(events_mutex_);
    events_.push_back(std::move(event));
  };
};

TEST_F(ComputerUseTurnTest, CellsActThroughGatesAndTheKernelLivesAcrossTurnsUntilAStop) {
  // Turn 1: acquire, act, and never observe again.
  const std::string answer = structured_answer("Clicked Save.");
  // Both cells end with a click. The second getApp observes the first click's effect, but nothing
  // observes the second click's, so the three closing answers each meet an unverified input.
  next_turn("Open the Calculator app and press its Save button.",
            {function_call_round("resp_1", {{"cua_repl", {{"code", "var app = await cua.getApp(\"/usr/bin/gedit\"); "
                                                                   "await app.click(3)"}}}}),
             function_call_round("resp_2", {{"cua_repl", {{"code", "var again = await cua.getApp(\"/usr/bin/gedit\"); "
                                                                   "await again.click(3)"}}}}),
             text_round("resp_3", answer), text_round("resp_4", answer), text_round("resp_5", answer)});
  {
    const ChatCancellation turn;
    const auto reply = run_turn(turn);
    ASSERT_FALSE(reply) << reply->text;
    EXPECT_TRUE(reply.error().is<ChatError::ComputerUseIncomplete>()) << reply.error().detail();
    EXPECT_NE(reply.error().detail().find(
                  "Computer Use ended without fresh observations after input; completion is unverified"),
              std::string::npos)
        << reply.error().detail();
    const auto bodies = model_requests();
    // Two cells and three attempts to answer. The first two attempts bring the developer notes
    // checked in bodies[3] and bodies[4]; the third ends the turn with the error.
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_TRUE(first_text(bodies[1]).starts_with("Tarvo persistent Computer Use JavaScript kernel.\n"))
        << bodies[1].dump();
    EXPECT_EQ(cell_output(bodies[1])["host_activity"]["attempted_actions"], 1) << bodies[1].dump();
    EXPECT_EQ(record_->approvals.size(), 1u) << "the second getApp asks nothing";
    EXPECT_TRUE(has_developer_text(bodies[3], "Computer Use completion is not verified."));
    EXPECT_TRUE(has_developer_text(bodies[4], "Computer Use completion is not verified."));
    EXPECT_EQ(logged("click"), 2u);
  }

  // Turn 2: the handle of turn 1 is still bound, but its observation is stale.
  next_turn("Open the Calculator app and delete the last word.",
            {function_call_round("resp_6", {{"cua_repl", {{"code", "await app.click(3)"}}}}),
             function_call_round("resp_7", {{"cua_repl", {{"code", "await app.getState(); "
                                                                   "await app.pressKey(\"ctrl+backspace\")"}}}}),
             text_round("resp_8", structured_answer("Left it as it was."))});
  // Declines the confirmation that ctrl+backspace asks for; it must be set before the turn runs.
  record_->confirm_answers = {false};
  {
    const ChatCancellation turn;
    const auto reply = run_turn(turn);
    // This turn may finish, unlike turn 1: neither the click nor the key press reached the
    // service, so no input is left unobserved.
    ASSERT_TRUE(reply) << reply.error().detail();
    const auto bodies = model_requests();
    ASSERT_EQ(bodies.size(), 3u);
    // This message also shows that the kernel survived: in a new one `app` would be undefined and
    // the cell would fail with a ReferenceError instead.
    EXPECT_NE(cell_output(bodies[1]).value("error", "").find(
                  "Observe this app in the current turn before acting; previous-turn element IDs and coordinates are "
                  "stale"),
              std::string::npos)
        << cell_output(bodies[1]).dump();
    EXPECT_EQ(logged("click"), 2u) << "the stale click never reached the service";
    EXPECT_NE(cell_output(bodies[2]).value("error", "").find("User declined the action"), std::string::npos)
        << cell_output(bodies[2]).dump();
    EXPECT_EQ(logged("pressKey"), 0u);
    bool asked = false;
    for (const auto& event : record_->events) {
      if (const auto* waiting = std::get_if<cua_client::CuaAwaitingConfirmation>(&event)) {
        // A later confirmation overwrites an earlier one, so the last one recorded decides.
        asked = waiting->reason == "modifier + delete can move items to trash or delete content";
      }
    }
    EXPECT_TRUE(asked);
  }

  // Turn 3: a stop while the service takes its time.
  const std::filesystem::path kernel_folder = folders_.home().path() / "tmp";
  // Without a live kernel here, the wait for its end further down would pass at once and prove
  // nothing.
  ASSERT_FALSE(kernel_hosts(kernel_folder).empty());
  next_turn("Open the Calculator app and look again.", {function_call_round("resp_9", {{"cua_repl", {{"code", "await app.getState()"}}}})});
  {
    const ChatCancellation turn;
    std::optional<tl::expected<ChatTurnReply, ChatError>> reply;
    std::thread runner([&] { reply = run_turn(turn); });
    // Two observations in turn 1 and one in turn 2 make this call the fourth. The result is
    // asserted after the join, because an early return with the thread still joinable would
    // terminate the program.
    const bool in_call = tarvo::testing::wait_until([&] { return logged("getAppState") == 4; });
    chat_cancellation_request(turn);
    runner.join();
    ASSERT_TRUE(in_call);
    // A stopped turn comes back as a reply, not as an error. The outer optional tells whether the
    // runner stored a result.
    ASSERT_TRUE(reply && *reply) << (reply && !*reply ? reply->error().detail() : "");
    std::string stopped_result;
    for (const json& event : window_events("tool_call_result")) {
      if (event.value("name", "") == "cua_repl") stopped_result = event.dump();
    }
    EXPECT_NE(stopped_result.find("Stopped; JavaScript context reset"), std::string::npos) << stopped_result;
    // Polled, since the processes may take a moment to go after the turn has returned.
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return kernel_hosts(kernel_folder).empty(); }))
        << "the kernel host process is gone";
  }

  // Turn 4: a fresh kernel, whose first cell carries the docs again.
  expect_hello_on_a_new_kernel("resp_10", "resp_11");
}

// A stop while the model streams its next cua_repl call, after a cell has
// started the kernel: the stopped turn gives up the kernel, and the next turn
// starts a fresh one.
TEST_F(ComputerUseTurnTest, AStopBetweenCellsReleasesTheKernel) {
  const std::filesystem::path kernel_folder = folders_.home().path() / "tmp";
  next_turn("Open the Calculator app and say hello.",
            {function_call_round("resp_1", {{"cua_repl", {{"code", "nodeRepl.write('one')"}}}})});
  std::vector<json> next_call = function_call_round("resp_2", {{"cua_repl", {{"code", "nodeRepl.write('two')"}}}});
  next_call.resize(2);  // the response and its announced call, whose arguments never come
  // Queued after next_turn, which would have cleared it, so it answers the second request.
  backend().queue_answer("POST", "/responses", held_open_round(next_call));
  {
    const ChatCancellation turn;
    std::optional<tl::expected<ChatTurnReply, ChatError>> reply;
    std::thread runner([&] { reply = run_turn(turn); });
    // The second request carries the first cell's output, so its arrival means that the cell is
    // over and the turn is waiting on the model.
    const bool second_request = backend().wait_for_count("POST", "/responses", 2);
    // Looked up before the stop, which takes the kernel away.
    const bool kernel_started = !kernel_hosts(kernel_folder).empty();
    chat_cancellation_request(turn);
    runner.join();
    ASSERT_TRUE(second_request && kernel_started);
    ASSERT_TRUE(reply && *reply) << (reply && !*reply ? reply->error().detail() : "");
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return kernel_hosts(kernel_folder).empty(); }))
        << "the kernel host process is gone";
  }

  expect_hello_on_a_new_kernel("resp_3", "resp_4");
  // A turn that ends normally leaves its kernel running, so the test drops it and waits for the
  // processes to go before the fixture's folders are destroyed.
  cua_client::drop_cua_kernel_for_conversation(*store_, conversation_id_);
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return kernel_hosts(kernel_folder).empty(); }));
}

}  // namespace
}  // namespace tarvo::assistant
