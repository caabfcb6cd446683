// Whole chat turns against the stand-in backend in which the model
// misbehaves: many copies of one unreadable call in a round, and text with
// half a surrogate pair (as JavaScript writes half a character) or bytes that
// are no UTF-8 in an answer, in a call's arguments and in the stream's own
// events. Each must reach the user or the model whole, with U+FFFD where the
// bad character was.

#include "assistant/chat/arguments/tool_arguments.hpp"
#include "assistant/chat/runtime/tool_handler_overrides.hpp"
#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using testing::event_answer;
using testing::function_call_round;
using testing::ScriptedCall;
using testing::sse_chunks;
using testing::structured_answer;
using testing::text_round;

constexpr std::string_view kModel = "tarvo-response";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class MisbehavingModelTurnTest : public testing::ModelStandInTest {
 protected:
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    std::filesystem::create_directories(data_);
    auto opened = store::open_store_at(data_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
  }

  void start_conversation(std::string_view request) {
    backend().clear_answers();
    backend().clear_requests();
    auto conversation = memory::create_conversation(store_->connection, std::string(kModel), std::nullopt);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_id_ = *conversation;
    ASSERT_TRUE(memory::insert_chat_message(store_->connection, conversation_id_, memory::MessageRole::kUser,
                                            request, std::nullopt, std::nullopt, std::nullopt));
  }

  void queue_chunks(std::vector<std::string> chunks) {
    backend().queue_answer("POST", "/responses", event_answer(std::move(chunks)));
  }

  tl::expected<ChatTurnReply, ChatError> run_turn() {
    const ChatCancellation turn;
    return run_chat_turn(*store_, conversation_id_, std::string(kModel), false, turn, [](json) {});
  }

  std::vector<json> model_requests() {
    std::vector<json> bodies;
    for (const auto& request : backend().requests("POST", "/responses")) bodies.push_back(json::parse(request.body));
    return bodies;
  }

  const std::filesystem::path data_ = temp_ / "data";
  std::optional<store::Store> store_;
  std::int64_t conversation_id_ = 0;
};

// A read_file that reports the path it was given.
ToolHandler echo_path(std::mutex& mutex, std::vector<std::string>& paths) {
  return [&mutex, &paths](store::Connection&, json arguments) -> tl::expected<json, std::string> {
    const std::lock_guard lock(mutex);
    paths.push_back(arguments.value("path", ""));
    return json{{"ok", true}, {"path", arguments.value("path", "")}, {"content", "alpha"}};
  };
}

// However many copies of one unreadable call a round holds, each gets its
// parse error and the model is asked again: such calls never ran, so there
// is no failed request whose repeat could be suppressed.
TEST_F(MisbehavingModelTurnTest, EveryCopyOfAnUnreadableCallGetsItsParseErrorAndTheNextRequestGoesOut) {
  std::mutex mutex;
  std::vector<std::string> paths;
  const ToolHandlerOverride read_file("read_file", echo_path(mutex, paths));
  for (const std::string text : {R"({"path": )", "[]", "not json"}) {
    for (const std::size_t copies : {3, 7, 10}) {
      SCOPED_TRACE(::testing::Message() << copies << " copies of " << text);
      start_conversation("Read /srv/notes.txt.");
      std::vector<ScriptedCall> calls(copies, ScriptedCall{"read_file", json::object(), text});
      calls.push_back({"read_file", {{"path", "/srv/notes.txt"}}});
      queue_chunks(sse_chunks(function_call_round("resp_1", calls)));
      queue_chunks(sse_chunks(text_round("resp_2", structured_answer("The notes say alpha."))));

      const auto reply = run_turn();
      ASSERT_TRUE(reply) << reply.error().detail();
      EXPECT_NE(reply->text.find("The notes say alpha."), std::string::npos) << reply->text;

      const auto bodies = model_requests();
      ASSERT_EQ(bodies.size(), 2U) << "the round's outputs went out in a next request";
      for (std::size_t i = 1; i <= copies; ++i) {
        const auto output = testing::function_call_output_text(bodies[1], "call_resp_1_" + std::to_string(i));
        ASSERT_TRUE(output) << "copy " << i << " got no output";
        const json result = json::parse(*output);
        EXPECT_EQ(result["code"], "invalid_tool_arguments") << *output;
        EXPECT_EQ(result["recovery"].value("duplicate_rejected", false), false) << *output;
        const std::string error = result["error"];
        EXPECT_TRUE(error.starts_with(kInvalidArgumentsJsonPrefix) || error == kArgumentsNotAnObject) << error;
      }
      const auto good = testing::function_call_output_text(bodies[1], "call_resp_1_" + std::to_string(copies + 1));
      ASSERT_TRUE(good);
      EXPECT_EQ(json::parse(*good)["content"], "alpha");
    }
  }
  EXPECT_EQ(paths.size(), 9U) << "only the readable calls ran";
}

// The structured answer, carrying "\ud83d" as JSON text, is shown whole.
TEST_F(MisbehavingModelTurnTest, AStructuredAnswerWithALoneSurrogateIsShownWholeWithAReplacementCharacter) {
  start_conversation("Say something cheerful.");
  const std::string answer =
      R"({"answer":[{"content":"Cheers \ud83d and more text after it.","references":[],"break_after":"none"}],)"
      R"("visual":null})";
  queue_chunks(sse_chunks(text_round("resp_1", answer)));

  const auto reply = run_turn();
  ASSERT_TRUE(reply) << reply.error().detail();
  EXPECT_NE(reply->text.find(std::string("Cheers ") + std::string(kReplacement) + " and more text after it."),
            std::string::npos)
      << reply->text;
}

// Raw bytes that are no UTF-8 at all in the streamed answer: the answer is
// kept, each bad sequence shown as U+FFFD.
TEST_F(MisbehavingModelTurnTest, AnAnswerWithInvalidUtf8BytesIsShownWholeWithReplacementCharacters) {
  start_conversation("Say something cheerful.");
  std::vector<std::string> chunks = sse_chunks(text_round("resp_1", structured_answer("Cheers @B@ and more text after it.")));
  for (std::string& chunk : chunks) {
    for (std::size_t at; (at = chunk.find("@B@")) != std::string::npos;) chunk.replace(at, 3, "\xFF\xFE\xC3");
  }
  queue_chunks(std::move(chunks));

  const auto reply = run_turn();
  ASSERT_TRUE(reply) << reply.error().detail();
  const std::string three(kReplacement.data(), kReplacement.size());
  EXPECT_NE(reply->text.find("Cheers " + three + three + three + " and more text after it."), std::string::npos)
      << reply->text;
  EXPECT_EQ(backend().count("POST", "/responses"), 1u) << "the answer was read the first time";
}

// Half a character in a call's arguments text, and half a character in the
// stream's event itself: the calls run with U+FFFD in their paths.
TEST_F(MisbehavingModelTurnTest, ALoneSurrogateInArgumentsOrInTheStreamsEventReadsAsAReplacementCharacter) {
  std::mutex mutex;
  std::vector<std::string> paths;
  const ToolHandlerOverride read_file("read_file", echo_path(mutex, paths));
  start_conversation("Read two notes.");
  std::vector<std::string> chunks = sse_chunks(function_call_round(
      "resp_1", {{"read_file", {{"path", "/srv/in-arguments-@A@.txt"}}}, {"read_file", {{"path", "/srv/in-event-@E@.txt"}}}}));
  for (std::string& chunk : chunks) {
    // In the event's JSON the arguments are a string: "\\ud83d" there is
    // the arguments' own escape, "\ud83d" the event's.
    for (std::size_t at; (at = chunk.find("@A@")) != std::string::npos;) chunk.replace(at, 3, R"(\\ud83d)");
    for (std::size_t at; (at = chunk.find("@E@")) != std::string::npos;) chunk.replace(at, 3, R"(\ud83d)");
  }
  queue_chunks(std::move(chunks));
  queue_chunks(sse_chunks(text_round("resp_2", structured_answer("Both read."))));

  const auto reply = run_turn();
  ASSERT_TRUE(reply) << reply.error().detail();
  const std::vector<std::string> expected = {"/srv/in-arguments-" + std::string(kReplacement) + ".txt",
                                             "/srv/in-event-" + std::string(kReplacement) + ".txt"};
  std::sort(paths.begin(), paths.end());  // the two reads may run side by side
  EXPECT_EQ(paths, expected);
}

}  // namespace
}  // namespace tarvo::assistant
