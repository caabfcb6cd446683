// A whole chat turn against the stand-in backend in which the scripted model
// writes a workbook with create_spreadsheet and then verifies it with
// verify_document on this machine's LibreOffice: the next request carries
// the written workbook and then the gate's verdict with its rendered pages.

#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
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

class SpreadsheetTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Make a small sales workbook and check it."; }
};

TEST_F(SpreadsheetTurnTest, TheWrittenWorkbookIsVerifiedAndTheVerdictReachesTheNextRequest) {
  const std::string path = (project_ / "sales.xlsx").string();
  const json workbook = json::parse(
      R"({"sheets":[{"name":"Sales","rows":[[{"type":"text","value":"Quarter"},{"type":"text","value":"Total"}],)"
      R"([{"type":"text","value":"Q1"},{"type":"number","value":12}]]}]})");
  const std::vector<std::pair<std::string, json>> rounds = {
      {"load_tools", {{"names", {"create_spreadsheet", "verify_document"}}}},
      {"create_spreadsheet", {{"path", path}, {"workbook", workbook}}},
      {"verify_document", {{"path", path}}},
  };
  script_rounds(rounds, "The workbook is ready.");
  ASSERT_NO_FATAL_FAILURE(run_turn());

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_GE(requests.size(), rounds.size() + 1);
  const auto written = function_call_output_text(json::parse(requests[2].body), "call_resp_2_1");
  ASSERT_TRUE(written) << requests[2].body;
  const json created = json::parse(*written);
  EXPECT_EQ(created["indexed"], true) << created;
  EXPECT_EQ(created["path"], path);
  const auto verified = function_call_output_text(json::parse(requests[3].body), "call_resp_3_1");
  ASSERT_TRUE(verified) << requests[3].body;
  const json verdict = json::parse(*verified);
  EXPECT_EQ(verdict["status"], "awaiting_visual_inspection") << verdict;
  EXPECT_EQ(verdict["page_count"], 1);
  EXPECT_TRUE(fs::exists(verdict["pages"][0].get<std::string>()));

  // The gate's stages are in the turn's timing log.
  std::string events;
  for (const auto& entry : fs::recursive_directory_iterator(temp_ / "data" / "logs")) {
    if (entry.path().filename() != "events.jsonl") continue;
    std::ifstream in(entry.path());
    events.append(std::istreambuf_iterator<char>(in), {});
  }
  for (const char* stage : {"document.fingerprint", "document.static_audit", "document.convert_pdf",
                            "document.rasterize", "document.persist_receipt", "document.render_completed",
                            "document.reindex"}) {
    EXPECT_NE(events.find(stage), std::string::npos) << stage;
  }
}

}  // namespace
}  // namespace tarvo::assistant
