#pragma once

// The world of a chat-turn test whose tools work on files: a store with one
// workspace, "Project", whose one root is a fresh folder, and a conversation
// that holds the user's question.

#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/chat/workspace_sources.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "documents/files/thread_scope.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::assistant::testing {

class ProjectTurnTest : public ModelStandInTest {
 protected:
  // The user's message the turn answers.
  virtual std::string question() const = 0;

  void SetUp() override {
    ModelStandInTest::SetUp();
    std::filesystem::create_directories(temp_ / "data");
    std::filesystem::create_directories(temp_ / "project");
    project_ = std::filesystem::canonical(temp_ / "project");
    auto opened = store::open_store_at(temp_ / "data" / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    store::Connection& connection = store_->connection;
    ASSERT_TRUE(connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Project', 0)"));
    ASSERT_TRUE(connection.execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, ?1, 0)",
                                   project_.string()));
    auto conversation = memory::create_conversation(connection, std::string("tarvo-response"), 1);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_id_ = *conversation;
    ASSERT_TRUE(memory::insert_chat_message(connection, conversation_id_, memory::MessageRole::kUser, question(),
                                            std::nullopt, std::nullopt, std::nullopt));
  }
  void TearDown() override {
    documents::set_current_workspace_id(std::nullopt);
    ModelStandInTest::TearDown();
  }

  // The scripted model: one round per call (round i answers "resp_<i+1>"
  // with one function call), then `answer` for whatever the turn asks after.
  void script_rounds(const std::vector<std::pair<std::string, nlohmann::json>>& rounds, const std::string& answer) {
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      backend().queue_answer("POST", "/responses",
                             event_answer(sse_chunks(function_call_round("resp_" + std::to_string(i + 1),
                                                                         {{rounds[i].first, rounds[i].second}}))));
    }
    for (int i = 0; i < 4; ++i) {
      backend().queue_answer("POST", "/responses",
                             event_answer(sse_chunks(text_round("resp_last" + std::to_string(i), structured_answer(answer)))));
    }
  }

  // Runs the turn in the conversation's workspace (call it under
  // ASSERT_NO_FATAL_FAILURE).
  void run_turn() {
    const auto previous = bind_conversation_workspace(store_->connection, conversation_id_, std::nullopt);
    ASSERT_TRUE(previous) << previous.error();
    const ChatCancellation turn;
    const auto reply = run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn, [](nlohmann::json) {});
    documents::set_current_workspace_id(*previous);
    ASSERT_TRUE(reply) << reply.error().detail();
  }

  std::filesystem::path project_;
  std::optional<store::Store> store_;
  std::int64_t conversation_id_ = 0;
};

}  // namespace tarvo::assistant::testing
