#pragma once

// The world of a chat-turn test whose tools work on files: a store with one
// workspace, "Project", whose one root is a fresh folder, and a conversation
// that holds the user's question.

#include "assistant/chat/runtime/thread_scope.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
    set_current_workspace_id(std::nullopt);
    ModelStandInTest::TearDown();
  }

  std::filesystem::path project_;
  std::optional<store::Store> store_;
  std::int64_t conversation_id_ = 0;
};

}  // namespace tarvo::assistant::testing
