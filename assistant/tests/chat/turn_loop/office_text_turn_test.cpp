// A whole chat turn against the stand-in backend in which the scripted model
// converts a Markdown report to DOCX, inspects its text, edits one block and
// verifies the result on this machine's LibreOffice; each next request
// carries the call's result, query_files lists the new document and the
// index finds it by words of its edited text.

#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "memory/conversations/messages.hpp"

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
using testing::function_call_output_text;

class OfficeTextTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Turn my report into Word and say Q4 outlook instead."; }
};

TEST_F(OfficeTextTurnTest, ConvertInspectEditAndVerifyEachReachTheNextRequest) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  std::ofstream(project_ / "report.md") << "# Report\n\nThe **Q3 results** beat the zeppelin forecast.\n";
  const std::string docx = (project_ / "report.docx").string();
  const json replacements = json::array({{{"from", "Q3 results"}, {"to", "Q4 outlook"}, {"expected_occurrences", 1}}});
  const std::vector<std::pair<std::string, json>> rounds = {
      {"load_tools", {{"names", {"convert_file", "inspect_office", "edit_office_text"}}}},
      {"convert_file", {{"source", "report.md"}, {"target_ext", "docx"}}},
      {"inspect_office", {{"path", docx}}},
      {"edit_office_text", {{"source", docx}, {"path", docx}, {"overwrite", true}, {"replacements", replacements}}},
      {"verify_document", {{"path", docx}}},
      {"query_files", {{"extensions", {"docx"}}}},
  };
  script_rounds(rounds, "The report is ready.");
  ASSERT_NO_FATAL_FAILURE(run_turn());

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_GE(requests.size(), rounds.size() + 1);
  auto output = [&](std::size_t round) -> json {
    const auto text = function_call_output_text(json::parse(requests[round + 1].body),
                                                "call_resp_" + std::to_string(round + 1) + "_1");
    EXPECT_TRUE(text) << requests[round + 1].body;
    if (!text) return {};
    auto parsed = json::parse(*text, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << *text;
    return parsed.is_object() ? parsed : json::object();
  };
  json converted = output(1);
  EXPECT_EQ(converted["status"], "converted") << converted;
  EXPECT_EQ(converted["target"], docx);
  json inspected = output(2);
  ASSERT_TRUE(inspected["blocks"].is_array()) << inspected;
  EXPECT_EQ(inspected["blocks"][1]["text"], "The Q3 results beat the zeppelin forecast.");
  json edited = output(3);
  EXPECT_EQ(edited["replacements"], json::array({1})) << edited;
  EXPECT_EQ(edited["indexed"], true);
  json verdict = output(4);
  EXPECT_EQ(verdict["status"], "awaiting_visual_inspection") << verdict;
  json found = output(5);
  ASSERT_TRUE(found["files"].is_array()) << found;
  ASSERT_EQ(found["files"].size(), 1u) << found;
  EXPECT_EQ(found["files"][0]["path"], docx);
  // The index holds the edited text, so a word of it finds the document.
  auto statement = store_->connection.prepare("SELECT path FROM files_fts WHERE files_fts MATCH 'outlook zeppelin'");
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->step().value_or(false));
  EXPECT_EQ(statement->column_text(0).value_or(""), docx);
}

}  // namespace
}  // namespace tarvo::assistant
