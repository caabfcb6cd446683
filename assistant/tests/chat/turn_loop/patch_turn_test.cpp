// A whole chat turn against the stand-in backend in which the scripted model
// changes files twice: a native patch call with a V4A diff, then the
// apply_patch tool with two changes. The next requests carry the applied
// results, the files hold the new text, the turn's timing log shows the
// calls ran, and the index finds the new words at once.

#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "tests/support/file_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::function_call_output_text;
using testing::sequenced;

class PatchTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Fix the wording in my notes and add a plan."; }

  // A round whose response holds one native patch call.
  // With `lone_half`, each "@HALF@" in the events' text becomes "\ud83d":
  // half a surrogate pair, which no JSON writer would send.
  void queue_patch_call_round(const std::string& response_id, const std::string& call_id, const json& operation,
                              bool lone_half = false) {
    json item = {{"id", "apc_1"},        {"type", "apply_patch_call"}, {"call_id", call_id},
                 {"status", "in_progress"}, {"operation", operation}};
    std::vector<json> events;
    events.push_back(sequenced("response.created", 1,
                               {{"response", {{"id", response_id}, {"object", "response"}, {"status", "in_progress"}}}}));
    events.push_back(sequenced("response.output_item.added", 2, {{"output_index", 0}, {"item", item}}));
    item["status"] = "completed";
    events.push_back(sequenced("response.output_item.done", 3, {{"output_index", 0}, {"item", item}}));
    events.push_back(
        sequenced("response.completed", 4, {{"response", testing::completed_response(response_id, {item})}}));
    std::vector<std::string> chunks = testing::sse_chunks(events);
    for (std::string& chunk : chunks) {
      for (std::size_t at; lone_half && (at = chunk.find("@HALF@")) != std::string::npos;) {
        chunk.replace(at, 6, R"(\ud83d)");
      }
    }
    backend().queue_answer("POST", "/responses", testing::event_answer(std::move(chunks)));
  }
  void queue_call_round(const std::string& response_id, const std::string& name, const json& arguments) {
    backend().queue_answer("POST", "/responses",
                           testing::event_answer(testing::sse_chunks(
                               testing::function_call_round(response_id, {{name, arguments}}))));
  }
};

// The output a request body carries back for a native patch call.
std::optional<json> patch_call_output(const json& body, const std::string& call_id) {
  for (const json& item : body.value("input", json::array())) {
    if (item.value("type", "") == "apply_patch_call_output" && item.value("call_id", "") == call_id) return item;
  }
  return std::nullopt;
}

TEST_F(PatchTurnTest, BothKindsOfPatchApplyAndTheIndexSeesTheResult) {
  std::ofstream(project_ / "notes.md") << "# Notes\n\nfirst line\nold words here\n";
  const std::string notes = (project_ / "notes.md").string();
  const std::string plan = (project_ / "plan.md").string();
  queue_call_round("resp_1", "load_tools", {{"names", {"apply_patch"}}});
  queue_patch_call_round("resp_2", "patch_1",
                         {{"type", "update_file"},
                          {"path", "notes.md"},
                          {"diff", "@@ # Notes\n first line\n-old words here\n+zeppelin harmonica here\n"}});
  const json changes = json::array(
      {{{"op", "add"}, {"path", plan}, {"content", "# Plan\n\nquokka marmalade\n"}},
       {{"op", "update"}, {"path", notes}, {"edits", {{{"find", "first line"}, {"replace", "opening line"}}}}}});
  queue_call_round("resp_3", "apply_patch", {{"changes", changes}});
  queue_call_round("resp_4", "query_files", {{"extensions", {"md"}}});
  for (int i = 0; i < 4; ++i) {
    backend().queue_answer("POST", "/responses",
                           testing::event_answer(testing::sse_chunks(testing::text_round(
                               "resp_last" + std::to_string(i), testing::structured_answer("Done.")))));
  }
  ASSERT_NO_FATAL_FAILURE(run_turn());

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_GE(requests.size(), 5u);
  const auto native = patch_call_output(json::parse(requests[2].body), "patch_1");
  ASSERT_TRUE(native) << requests[2].body;
  EXPECT_EQ((*native)["status"], "completed") << *native;
  const json native_result = json::parse((*native)["output"].get<std::string>());
  EXPECT_EQ(native_result["status"], "applied") << native_result;
  EXPECT_EQ(native_result["changes"][0]["path"], notes);

  const auto tool = function_call_output_text(json::parse(requests[3].body), "call_resp_3_1");
  ASSERT_TRUE(tool) << requests[3].body;
  const json tool_result = json::parse(*tool);
  EXPECT_EQ(tool_result["status"], "applied") << tool_result;
  EXPECT_EQ(tool_result["count"], 2);
  // The new file has the mode the umask gives, as the folder's other files do.
  EXPECT_EQ(tool_result["changes"][0]["access_policy"], "user_umask");

  EXPECT_EQ(tarvo::testing::read_file(notes), "# Notes\n\nopening line\nzeppelin harmonica here\n");
  EXPECT_EQ(tarvo::testing::read_file(plan), "# Plan\n\nquokka marmalade\n");

  const auto listed = function_call_output_text(json::parse(requests[4].body), "call_resp_4_1");
  ASSERT_TRUE(listed) << requests[4].body;
  const json found = json::parse(*listed);
  ASSERT_TRUE(found["files"].is_array()) << found;
  EXPECT_EQ(found["files"].size(), 2u) << found;
  for (const char* words : {"'zeppelin harmonica'", "'quokka marmalade'"}) {
    auto statement = store_->connection.prepare(std::string("SELECT path FROM files_fts WHERE files_fts MATCH ") + words);
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->step().value_or(false)) << words;
  }

  std::string events;
  for (const auto& entry : fs::recursive_directory_iterator(temp_ / "data" / "logs")) {
    if (entry.path().filename() == "events.jsonl") events += tarvo::testing::read_file(entry.path());
  }
  EXPECT_NE(events.find("tool.execute"), std::string::npos);
}

// A native patch whose event carries half a surrogate pair applies, with
// U+FFFD in its place, instead of losing the call.
TEST_F(PatchTurnTest, APatchWithALoneSurrogateAppliesWithAReplacementCharacter) {
  std::ofstream(project_ / "notes.md") << "# Notes\n\nold words here\n";
  const std::string notes = (project_ / "notes.md").string();
  queue_call_round("resp_1", "load_tools", {{"names", {"apply_patch"}}});
  queue_patch_call_round("resp_2", "patch_1",
                         {{"type", "update_file"},
                          {"path", "notes.md"},
                          {"diff", "@@ # Notes\n \n-old words here\n+cheers @HALF@ here\n"}},
                         true);
  for (int i = 0; i < 3; ++i) {
    backend().queue_answer("POST", "/responses",
                           testing::event_answer(testing::sse_chunks(testing::text_round(
                               "resp_last" + std::to_string(i), testing::structured_answer("Done.")))));
  }
  ASSERT_NO_FATAL_FAILURE(run_turn());

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_GE(requests.size(), 3u);
  const auto native = patch_call_output(json::parse(requests[2].body), "patch_1");
  ASSERT_TRUE(native) << requests[2].body;
  EXPECT_EQ((*native)["status"], "completed") << *native;
  EXPECT_EQ(tarvo::testing::read_file(notes), "# Notes\n\ncheers \xEF\xBF\xBD here\n");
}

}  // namespace
}  // namespace tarvo::assistant
