// A whole chat turn in which the model searches the conversation's
// workspace with find_files_on_disk: the scripted model calls the tool, the
// turn runs the real executor against the workspace's folder and index, and
// the next request the stand-in backend receives carries the search result.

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

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::event_answer;
using testing::function_call_output_text;
using testing::function_call_round;
using testing::sse_chunks;
using testing::structured_answer;
using testing::text_round;

// An id unlike the other ids used here (1 and 2), so finding it in the result shows that it came
// from the index row.
constexpr std::int64_t kIndexedFileId = 42;

// Prepares a store with two workspaces, each with its own folder on disk, and a conversation in
// the first one. The decoy files make a search that ignores its filter or its scope return a
// different count.
class FileSearchTurnTest : public testing::ModelStandInTest {
 protected:
  // The order matters: the base fixture comes first, then the store is opened and migrated, and
  // only then can rows be inserted. Rows also follow their parents: workspaces, roots, files,
  // conversation, message.
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    fs::create_directories(temp_ / "data");
    auto opened = store::open_store_at(temp_ / "data" / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    // Results are compared as path strings, so symbolic links in the temporary path are resolved
    // before the folder is stored as a root.
    folder_ = fs::canonical(temp_.path()) / "workspace";
    fs::create_directories(folder_);
    std::ofstream(folder_ / "Report.pdf") << "%PDF-1.4";
    // Lies in the right folder with the wrong extension, so it must drop out of a search for pdf.
    std::ofstream(folder_ / "notes.txt") << "notes";
    // Another workspace's PDF, which this conversation must not see.
    fs::create_directories(temp_ / "other");
    std::ofstream(temp_ / "other" / "Other.pdf") << "%PDF-1.4";
    store::Connection& connection = store_->connection;
    ASSERT_TRUE(connection.execute(
        "INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Project', 0), (2, 'Elsewhere', 0)"));
    ASSERT_TRUE(connection.execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, ?1, 0)",
                                   folder_.string()));
    ASSERT_TRUE(connection.execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (2, 2, ?1, 0)",
                                   (temp_ / "other").string()));
    // Only Report.pdf gets an index row. Its path is written exactly as the test later expects it
    // in the result, next to this id.
    ASSERT_TRUE(connection.execute("INSERT INTO files(id, root_id, path, indexed_at) VALUES (?1, 1, ?2, 1700000000)",
                                   kIndexedFileId, (folder_ / "Report.pdf").string()));
    auto conversation = memory::create_conversation(connection, std::string("tarvo-response"), 1);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_id_ = *conversation;
    // The turn answers this stored question; run_chat_turn itself is given only the conversation
    // id.
    ASSERT_TRUE(memory::insert_chat_message(connection, conversation_id_, memory::MessageRole::kUser,
                                            "Which PDF files are in my project folder?", std::nullopt, std::nullopt,
                                            std::nullopt));
  }

  // The workspace scope outlives a test body. Clearing it here covers a test that stops before it
  // restores the scope, so the next test on this thread starts without one.
  void TearDown() override {
    documents::set_current_workspace_id(std::nullopt);
    testing::ModelStandInTest::TearDown();
  }

  // Empty until SetUp has created the data folder that the database file lives in.
  std::optional<store::Store> store_;
  fs::path folder_;
  std::int64_t conversation_id_ = 0;
};

TEST_F(FileSearchTurnTest, TheModelGetsTheWorkspacesMatchingFileWithItsIndexId) {
  // Answers are served in the order queued: the first request gets the tool call, the second,
  // which carries the tool's output, gets the closing text.
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(function_call_round(
                             "resp_1", {{"find_files_on_disk", json{{"extensions", json::array({"pdf"})}}}}))));
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(text_round("resp_2", structured_answer("One PDF: Report.pdf.")))));

  // As the turn's preparation does: the conversation's workspace becomes the
  // thread's scope for the turn.
  const auto previous = bind_conversation_workspace(store_->connection, conversation_id_, std::nullopt);
  ASSERT_TRUE(previous) << previous.error();
  const ChatCancellation turn;
  const auto reply = run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn, [](json) {});
  // Restored before the reply is asserted, because a failed ASSERT leaves the function at once.
  documents::set_current_workspace_id(*previous);
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto requests = backend().requests("POST", "/responses");
  // One request for the question and one for the tool result. The size is asserted first because
  // requests[1] is read next.
  ASSERT_EQ(requests.size(), 2U);
  const json body = json::parse(requests[1].body);
  // The call id combines the scripted response id, resp_1, with the call's position in that round,
  // 1.
  const std::optional<std::string> output = function_call_output_text(body, "call_resp_1_1");
  ASSERT_TRUE(output) << body.dump();
  const json result = json::parse(*output);
  // Of the three files on disk, notes.txt falls out by extension and Other.pdf by workspace, which
  // leaves one.
  EXPECT_EQ(result["matched"], 1) << result.dump();
  EXPECT_EQ(result["root"], folder_.string());
  ASSERT_EQ(result["files"].size(), 1U);
  EXPECT_EQ(result["files"][0]["path"], (folder_ / "Report.pdf").string());
  EXPECT_EQ(result["files"][0]["file_id"], kIndexedFileId);
}

}  // namespace
}  // namespace tarvo::assistant
