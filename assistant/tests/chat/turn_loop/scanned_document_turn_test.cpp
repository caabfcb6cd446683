// A whole chat turn over a freshly scanned workspace: the root scan indexes
// a DOCX, the scripted model reads it with read_file by its index id, and the
// next request the stand-in backend receives carries the document's text.

#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/chat/workspace_sources.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "documents/files/thread_scope.hpp"
#include "extract/tests/zip_builder.hpp"
#include "file-watch/root_scan.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/migrate.hpp"
#include "store/tests/sql_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

// Runs a turn from a file on disk to the request that carries its text. SetUp writes a DOCX
// holding this one paragraph into a workspace root and records the root, a conversation and the
// user's question in a fresh store. The test scans the root, looks up the file's id, queues a
// read_file call and a closing text as the model's answers, binds the conversation's workspace and
// runs the turn. The scan has to come first, because the scripted call needs the id the scan
// assigns.
constexpr const char* kDocumentXml =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
    R"(<w:p><w:r><w:t>Quarterly revenue grew by twelve percent.</w:t></w:r></w:p>)"
    R"(</w:body></w:document>)";

class ScannedDocumentTurnTest : public testing::ModelStandInTest {
 protected:
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    fs::create_directories(temp_ / "data");
    auto opened = store::open_store_at(temp_ / "data" / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    // canonical needs an existing path, so it resolves the temp folder and the new workspace name
    // is appended afterwards. The root row and the scan then share one path without symlinks.
    folder_ = fs::canonical(temp_.path()) / "workspace";
    fs::create_directories(folder_);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // archive before the scan can read it. Binary mode keeps the zip bytes unchanged.
    std::ofstream(folder_ / "report.docx", std::ios::binary)
        << extract::testing::build_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", kDocumentXml}});
    store::Connection& connection = store_->connection;
    ASSERT_TRUE(connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Project', 0)"));
    ASSERT_TRUE(connection.execute("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, ?1, 0)",
                                   folder_.string()));
    auto conversation = memory::create_conversation(connection, std::string("tarvo-response"), 1);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_id_ = *conversation;
    ASSERT_TRUE(memory::insert_chat_message(connection, conversation_id_, memory::MessageRole::kUser,
                                            "What does my report say?", std::nullopt, std::nullopt, std::nullopt));
  }

  // Clears the current workspace even when a fatal assertion left the test body before its own
  // restore.
  void TearDown() override {
    documents::set_current_workspace_id(std::nullopt);
    testing::ModelStandInTest::TearDown();
  }

  std::optional<store::Store> store_;
  fs::path folder_;
  std::int64_t conversation_id_ = 0;
};

TEST_F(ScannedDocumentTurnTest, ReadFileByIdReturnsTheScannedDocumentsText) {
  const auto stats = file_watch::scan_root(*store_, {1, folder_}, {});
  ASSERT_EQ(stats.indexed, 1u);
  const auto ids = store::probe::rows(store_->connection, "SELECT id FROM files WHERE path LIKE '%report.docx'");
  ASSERT_EQ(ids.size(), 1u);
  const std::int64_t file_id = std::stoll(ids.front());

  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(function_call_round("resp_1", {{"read_file", json{{"file_id", file_id}}}}))));
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(text_round("resp_2", structured_answer("Revenue grew 12%.")))));

  // The returned value is handed back right after the turn, before the reply is asserted, so a
  // failed turn still restores it.
  const auto previous = bind_conversation_workspace(store_->connection, conversation_id_, std::nullopt);
  ASSERT_TRUE(previous) << previous.error();
  const ChatCancellation turn;
  const auto reply = run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn, [](json) {});
  documents::set_current_workspace_id(*previous);
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_EQ(requests.size(), 2U);
  const json body = json::parse(requests[1].body);
  // The output is found by the id of the first call of round resp_1. It belongs in the second
  // request, since the first one was sent before the model had asked for anything.
  const std::optional<std::string> output = function_call_output_text(body, "call_resp_1_1");
  ASSERT_TRUE(output) << body.dump();
  const std::string& text = *output;
  EXPECT_NE(text.find("Quarterly revenue grew by twelve percent."), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvo::assistant
