/*
 * Checks how a dispatcher turns an invocation into a single reply: arguments are decoded, a body
 * is run on the event loop or beside it, and its result or error comes back as JSON text. Tests
 * typically register small bodies under command names, build a dispatcher over the fixture's state
 * and shell, and compare whole answers from call. Where timing or the kind of window matters, they
 * pass a Reply of their own and enter the dispatcher directly. The later tests cover the locks on
 * the shared store and the chat list, and what a holder that throws leaves behind.
 */
#include "desktop/commands/dispatcher.hpp"

#include "desktop/commands/store_body.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace tarvo::desktop {
namespace {

using testing::Answer;
using testing::DispatchFixture;
using testing::json_string;

// Each row pairs a command and its arguments with the exact reply text. An empty pair of braces
// for the arguments makes a JSON null, not an empty object.
TEST(Dispatcher, AnswersResultsAsCompactJsonAndErrorsAsJsonStrings) {
  DispatchFixture fixture;
  CommandBodies bodies;
  bodies.add("version", [](CommandContext&, const CommandArgs&) -> CommandResult { return "0.1.13"; });
  bodies.add("list_workspaces", [](CommandContext&, const CommandArgs&) -> CommandResult {
    // The members are given as b, a but expected as a, b: nlohmann::json keeps object keys sorted,
    // so the reply does not follow the order of writing.
    return nlohmann::json::array({nlohmann::json{{"b", 1}, {"a", nullptr}}});
  });
  bodies.add("create_workspace", [](CommandContext&, const CommandArgs& args) -> CommandResult {
    return tl::unexpected("Workspace \"" + args.text("name") + "\" already exists");
  });
  // This body never looks at its arguments, so the error expected for the integer scope in the
  // last row can only come from the decoding that runs ahead of it.
  bodies.add("memory_clear_scope", [](CommandContext&, const CommandArgs&) -> CommandResult { return nullptr; });
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));

  struct Case {
    std::string command;
    nlohmann::json arguments;
    Answer answer;
  };
  const Case cases[] = {
      {"version", {}, {true, R"("0.1.13")"}},
      {"list_workspaces", {}, {true, R"([{"a":null,"b":1}])"}},
      {"create_workspace", {{"name", "Docs"}}, {false, R"("Workspace \"Docs\" already exists")"}},
      {"memory_clear_scope", {{"scope", "all"}}, {true, "null"}},
      {"memory_clear_scope", {{"scope", 1}},
       {false, json_string("invalid args `scope` for command `memory_clear_scope`: invalid type: integer `1`, "
                           "expected a string")}},
  };
  for (const auto& c : cases) {
    // call gives an optional, and an empty one never equals an Answer, so a reply that did not
    // arrive fails here as well.
    EXPECT_EQ(fixture.call(dispatcher, c.command, c.arguments), c.answer) << c.command;
  }
}

// A table row without a body is not served, but its arguments are decoded
// first, as for every command.
TEST(Dispatcher, CommandWithoutBodyDecodesItsArgumentsThenIsNotFound) {
  DispatchFixture fixture;
  Dispatcher dispatcher(fixture.state(), fixture.shell(), CommandBodies{});
  EXPECT_EQ(fixture.call(dispatcher, "scan_workspace", nlohmann::json{{"workspace", "Docs"}}),
            (Answer{false, json_string("Command scan_workspace not found")}));
  // Same missing body, but -1 does not fit an unsigned type. Getting the argument error instead of
  // "not found" is what shows that decoding comes first.
  EXPECT_EQ(fixture.call(dispatcher, "scan_workspace", nlohmann::json{{"workspace", "Docs"}, {"maxDepth", -1}}),
            (Answer{false, json_string("invalid args `maxDepth` for command `scan_workspace`: invalid value: integer "
                                       "`-1`, expected u64")}));
}

// The rows come in pairs with the same wrong members in swapped order. For the cursor
// {"updated_at":"a","id":"b"} the error names "a", and with id written first it names "b", so the
// order of the text decides and not the order of the record's fields.
TEST(Dispatcher, RecordArgumentsReportTheFirstFailingMemberAsWritten) {
  DispatchFixture fixture;
  Dispatcher dispatcher(fixture.state(), fixture.shell(), CommandBodies{});
  struct Case {
    std::string command;
    std::string arguments;  // as the page wrote them
    std::string error;
  };
  const Case cases[] = {
      {"chat_list_conversations_page", R"({"cursor":{"updated_at":"a","id":"b"}})",
       "invalid args `cursor` for command `chat_list_conversations_page`: invalid type: string \"a\", expected i64"},
      {"chat_list_conversations_page", R"({"cursor":{"id":"b","updated_at":"a"}})",
       "invalid args `cursor` for command `chat_list_conversations_page`: invalid type: string \"b\", expected i64"},
      {"spotlight_history_page", R"({"query":"q","cursor":{"id":1,"updated_at":2,"id":3}})",
       "invalid args `cursor` for command `spotlight_history_page`: duplicate field `id`"},
      {"apply_runtime_config", R"({"cfg":{"llm_model":5,"embedding_dim":-1}})",
       "invalid args `cfg` for command `apply_runtime_config`: invalid type: integer `5`, expected a string"},
      {"apply_runtime_config", R"({"cfg":{"embedding_dim":-1,"llm_model":5}})",
       "invalid args `cfg` for command `apply_runtime_config`: invalid value: integer `-1`, expected u32"},
      // A record inside a record: the surfaces of a glass rectangle.
      {"set_spotlight_glass",
       R"({"rect":{"x":0,"y":0,"width":1,"height":1,"viewportWidth":1,"viewportHeight":1,"dark":false,)"
       R"("reducedTransparency":false,"surfaces":[{"y":"late","x":"early","width":1,"height":1,"radius":0}]}})",
       "invalid args `rect` for command `set_spotlight_glass`: invalid type: string \"late\", expected f64"},
  };
  for (const auto& c : cases) {
    // The payload carries the original text beside the parsed value because parsing loses what is
    // tested here: nlohmann::json sorts the keys and keeps a single member for a repeated name, so
    // neither the written order nor the duplicate `id` could be seen in it.
    const IpcPayload payload = JsonPayload{nlohmann::json::parse(c.arguments), c.arguments};
    EXPECT_EQ(fixture.call(dispatcher, c.command, payload), (Answer{false, json_string(c.error)})) << c.arguments;
  }
  // Written well, the records decode and the command goes on to its body.
  const std::string cursor = R"({"limit":5,"cursor":{"id":2,"updated_at":1}})";
  // No bodies are registered, so "not found" is the furthest a call can get, and reaching it means
  // the cursor was accepted.
  EXPECT_EQ(fixture.call(dispatcher, "chat_list_conversations_page", JsonPayload{nlohmann::json::parse(cursor), cursor}),
            (Answer{false, json_string("Command chat_list_conversations_page not found")}));
}

// Each body records, from inside its own run, whether it is on the event-loop thread. The command
// names make the difference: both bodies are registered in the same way, and version is expected
// on the loop while account_status is not.
TEST(Dispatcher, SynchronousCommandsRunOnTheEventLoopAndAsynchronousOnesBesideIt) {
  DispatchFixture fixture;
  std::promise<bool> version_on_loop;
  std::promise<bool> status_on_loop;
  CommandBodies bodies;
  bodies.add("version", [&](CommandContext& context, const CommandArgs&) -> CommandResult {
    version_on_loop.set_value(context.shell.on_event_loop_thread());
    return nullptr;
  });
  bodies.add("account_status", [&](CommandContext& context, const CommandArgs&) -> CommandResult {
    status_on_loop.set_value(context.shell.on_event_loop_thread());
    return nullptr;
  });
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));
  // Asserting that an answer came also guards the get calls below, which would block for good on a
  // promise whose body never ran.
  ASSERT_TRUE(fixture.call(dispatcher, "version", nullptr));
  ASSERT_TRUE(fixture.call(dispatcher, "account_status", nullptr));
  EXPECT_TRUE(version_on_loop.get_future().get());
  EXPECT_FALSE(status_on_loop.get_future().get());
}

// The body is held back by a future the test controls. If the dispatcher ran it on the calling
// thread, dispatch_ipc_command would never return, because the release comes only after it.
TEST(Dispatcher, AsynchronousCommandReturnsAtOnceAndIsAnsweredOnceFromItsTask) {
  DispatchFixture fixture;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  CommandBodies bodies;
  bodies.add("chat_stop", [released](CommandContext&, const CommandArgs&) -> CommandResult {
    released.wait();
    return true;
  });
  // Held by pointer so that the test can end the pool at a moment of its choosing, while the
  // dispatcher and the counter still exist.
  auto runtime = std::make_unique<common::TaskPool>("test-async", 4);
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies), *runtime);

  std::atomic<int> answers = 0;
  std::promise<Answer> answered;
  // Every reply is counted but only the first is stored. Setting the promise twice would throw
  // inside the task, whereas the counter lets the test see a second reply and report it.
  Invocation invocation{.command = "chat_stop", .reply = Reply([&](bool ok, std::string json) {
                                                  if (++answers == 1) answered.set_value({ok, std::move(json)});
                                                })};
  EXPECT_TRUE(dispatcher.dispatch_ipc_command(std::move(invocation)));
  auto answer = answered.get_future();
  EXPECT_EQ(answers, 0);  // the body is still waiting
  release.set_value();
  ASSERT_EQ(answer.wait_for(testing::kAnswerDeadline), std::future_status::ready);
  EXPECT_EQ(answer.get(), (Answer{true, "true"}));
  // The count is final only when no task can reply any more, so the pool has to go before the last
  // check.
  runtime.reset();  // every task has ended
  EXPECT_EQ(answers, 1);
}

// The latch opens when two bodies have arrived. Were commands of one name run one after another,
// the first would wait for a second that could not start, and no answer would come before the
// deadline.
TEST(Dispatcher, AsynchronousCommandsOfOneNameRunSideBySide) {
  DispatchFixture fixture;
  std::latch both(2);
  CommandBodies bodies;
  bodies.add("ask", [&](CommandContext&, const CommandArgs& args) -> CommandResult {
    both.arrive_and_wait();  // neither finishes unless the other runs too
    return args.text("question");
  });
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));
  // The first call needs a thread of its own because call blocks. The launch policy matters: a
  // deferred call would start only at first.get(), after the second had already waited in vain.
  auto first = std::async(std::launch::async, [&] { return fixture.call(dispatcher, "ask", nlohmann::json{{"question", "a"}}); });
  auto second = fixture.call(dispatcher, "ask", nlohmann::json{{"question", "b"}});
  EXPECT_EQ(second, (Answer{true, R"("b")"}));
  EXPECT_EQ(first.get(), (Answer{true, R"("a")"}));
}

TEST(Dispatcher, RefusesAWebViewThatIsNotAFullWindowBeforeReadingArguments) {
  DispatchFixture fixture;
  std::atomic<int> calls = 0;
  CommandBodies bodies;
  bodies.add("start_spotlight_drag", [&](CommandContext&, const CommandArgs&) -> CommandResult {
    ++calls;
    return nullptr;
  });
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));
  std::promise<Answer> answered;
  // Handled directly on the test's thread, since send does not set full_window. The reply refers
  // to a local promise, which stays alive because the test waits for the answer below.
  dispatcher.handle({.command = "start_spotlight_drag",
                     .window_label = "spotlight",
                     .full_window = false,
                     .reply = Reply([&](bool ok, std::string json) { answered.set_value({ok, std::move(json)}); })});
  EXPECT_EQ(answered.get_future().get(), (Answer{false, json_string("the invoking web view is not a full window")}));
  // The refusal text alone would not rule out that the body had run first; the counter does.
  EXPECT_EQ(calls, 0);
}

// The exception does not escape to the caller or leave the call unanswered: its message becomes
// the error text behind "internal error: ".
TEST(Dispatcher, BodyThatThrowsStillAnswersOnce) {
  DispatchFixture fixture;
  CommandBodies bodies;
  bodies.add("memory_stats", [](CommandContext&, const CommandArgs&) -> CommandResult {
    throw std::runtime_error("broken");
  });
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));
  EXPECT_EQ(fixture.call(dispatcher, "memory_stats", nullptr), (Answer{false, json_string("internal error: broken")}));
}

// run_blocking turns an exception into an error value with its own wording, so the caller sees a
// failed result and no throw.
TEST(Dispatcher, BlockingBodyThatEndsAbnormallyGivesTheJoinText) {
  const auto result = run_blocking([]() -> CommandResult { throw std::runtime_error("disk"); });
  ASSERT_FALSE(result);
  // Only the two ends of the text are compared; what stands between "task " and " panicked" is
  // left open.
  EXPECT_TRUE(result.error().starts_with("task join: task ")) << result.error();
  EXPECT_TRUE(result.error().ends_with(R"( panicked with message "disk")")) << result.error();
  // Ordinary outcomes pass through unchanged: the value 5 stays 5, and an error the body returns
  // itself gets no "task join" prefix.
  EXPECT_EQ(run_blocking([]() -> CommandResult { return 5; }), CommandResult(5));
  EXPECT_EQ(run_blocking([]() -> CommandResult { return tl::unexpected(std::string("own text")); }),
            CommandResult(tl::unexpected(std::string("own text"))));
}

// A body that throws halfway through a change on the program's writer: the
// change is rolled back, and the next command that writes goes through.
TEST(Dispatcher, WriterIsUsableAgainAfterABodyThrewWhileHoldingIt) {
  DispatchFixture fixture;
  {
    // The block gives the guard back before any command runs, as the bodies below need the same
    // writer. The table is made outside their transaction, so the rollback cannot remove it.
    auto guard = fixture.state().store.lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->connection.execute_batch("CREATE TABLE notes(text TEXT)"));
  }
  CommandBodies bodies;
  bodies.add("memory_stats", [](CommandContext& context, const CommandArgs&) -> CommandResult {
    // BEGIN IMMEDIATE opens a write transaction and nothing commits it, so the throw leaves both
    // the row and the transaction pending on the shared connection.
    return run_store_body(context.state.store, [](store::Connection& connection) -> CommandResult {
      (void)connection.execute_batch("BEGIN IMMEDIATE; INSERT INTO notes VALUES ('half-written')");
      throw std::runtime_error("disk");
    });
  });
  bodies.add("memory_clear_all", [](CommandContext& context, const CommandArgs&) -> CommandResult {
    return run_store_body(context.state.store, [](store::Connection& connection) -> CommandResult {
      if (auto done = connection.execute_batch("INSERT INTO notes VALUES ('kept')"); !done) {
        return tl::unexpected(done.error().message());
      }
      // group_concat joins all rows with commas, so one text shows the whole table. A surviving
      // first row would give "half-written,kept" instead of "kept".
      auto count = connection.prepare("SELECT group_concat(text) FROM notes");
      if (!count || !count->step_row()) return tl::unexpected(std::string("no count"));
      return count->column_text(0).value_or("");
    });
  });
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));

  const auto failed = fixture.call(dispatcher, "memory_stats", nullptr);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  // The reply is itself a JSON string, so the quotes around disk arrive with a backslash before
  // each, and the search text has to contain those backslashes.
  EXPECT_NE(failed->json.find("panicked with message \\\"disk\\\""), std::string::npos) << failed->json;
  EXPECT_EQ(fixture.call(dispatcher, "memory_clear_all", nullptr), (Answer{true, R"("kept")"}));
}

// A connection that does not recover keeps refusing, as the readers do.
TEST(SharedStoreLock, RefusingStoreStaysPoisonedAfterAnAbnormalEnd) {
  DispatchFixture fixture;
  auto opened = store::repo_open_connection(fixture.state().store.path(), true);
  ASSERT_TRUE(opened);
  // Built without the Recover choice that the fixture passes for its own store, over a second
  // connection to the same database file.
  const SharedStore reader(std::move(*opened));
  EXPECT_THROW(
      {
        auto guard = reader.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  // The guard was released while the exception was passing through, which is what poisons the
  // lock. Locking again reports this as an error value and does not throw.
  auto again = reader.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "poisoned lock: another task failed inside");
}

// Chats are listed under their window's label. The test keeps its own handles to both
// cancellations and expects a cancel made through the list to show in them.
TEST(Dispatcher, DestroyedWindowCancelsOnlyItsOwnChat) {
  DispatchFixture fixture;
  auto main_chat = assistant::ChatCancellation();
  auto spotlight_chat = assistant::ChatCancellation();
  {
    // The guard lives only in this block, so the lock is free again for the calls below and for
    // the second look at the list.
    auto chats = fixture.state().running_chats.lock();
    ASSERT_TRUE(chats);
    (*chats)->emplace("main", RunningChat(std::nullopt, main_chat));
    (*chats)->emplace("spotlight", RunningChat(std::nullopt, spotlight_chat));
  }
  using Kind = platform::WindowEvent::Kind;
  // None of these four may cancel anything: two are events other than destruction, one names a
  // window without a chat, and one has no application state at all.
  cancel_chat_on_window_destroyed(&fixture.state(), "main", {.kind = Kind::close_requested});
  cancel_chat_on_window_destroyed(&fixture.state(), "main", {.kind = Kind::focus_changed});
  cancel_chat_on_window_destroyed(&fixture.state(), "cua-pip", {.kind = Kind::destroyed});
  cancel_chat_on_window_destroyed(nullptr, "main", {.kind = Kind::destroyed});
  EXPECT_FALSE(main_chat.is_cancelled());
  EXPECT_FALSE(spotlight_chat.is_cancelled());

  cancel_chat_on_window_destroyed(&fixture.state(), "main", {.kind = Kind::destroyed});
  EXPECT_TRUE(main_chat.is_cancelled());
  EXPECT_FALSE(spotlight_chat.is_cancelled());
  // The chat removes its entry itself when its turn ends.
  auto chats = fixture.state().running_chats.lock();
  ASSERT_TRUE(chats);
  EXPECT_EQ((*chats)->size(), 2u);
}

TEST(Dispatcher, DestroyedWindowLeavesAPoisonedChatListAlone) {
  DispatchFixture fixture;
  auto chat = assistant::ChatCancellation();
  try {
    // The throw below unwinds past this guard while it is held, which poisons the list. The entry
    // is already in it, so an uncancelled chat at the end means the list was left alone, not that
    // it was empty.
    auto chats = fixture.state().running_chats.lock();
    (*chats)->emplace("main", RunningChat(std::nullopt, chat));
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  // Has to return normally although the list cannot be locked; an exception here would fail the
  // test.
  cancel_chat_on_window_destroyed(&fixture.state(), "main", {.kind = platform::WindowEvent::Kind::destroyed});
  EXPECT_FALSE(chat.is_cancelled());
}

}  // namespace
}  // namespace tarvo::desktop
