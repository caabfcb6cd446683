// A whole chat turn against the stand-in backend (with its Images route) in
// which the scripted model generates an image, looks at it with view_image
// and takes a contact sheet of a workspace PDF made by LibreOffice: each
// next request carries the call's result, and the viewed PNG and the sheet
// as input images.

#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "common/text/base64.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/pdf_assets/pdf_report_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::function_call_output_text;

// Runs one scripted turn over a project folder, then reads back the request bodies the backend
// recorded. The fixture supplies the user's question, while the test copies in a PDF, queues one
// image answer and scripts four tool rounds, all before the turn starts. The checks take the
// requests in order: a round's output sits in the request that follows it, and carries_image_of
// searches that same request for the matching picture.
class ImageToolsTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Draw a kite, look at it, and show me the report's pages."; }
};

// Whether a user message of the request shows the preview of `path`.
bool carries_image_of(const json& body, const std::string& path) {
  for (const json& item : body.value("input", json::array())) {
    if (item.value("role", "") != "user" || !item.contains("content") || !item.at("content").is_array()) continue;
    // Both flags start over with each message, so a caption in one message and an image in another
    // are no match.
    bool caption = false;
    bool image = false;
    for (const json& part : item.at("content")) {
      // The semicolon after the path keeps a longer path that merely begins with this one from
      // matching.
      if (part.value("type", "") == "input_text" &&
          part.value("text", "").starts_with("Image preview from " + path + ";")) {
        caption = true;
      }
      if (part.value("type", "") == "input_image" &&
          part.value("image_url", "").starts_with("data:image/")) {
        image = true;
      }
    }
    if (caption && image) return true;
  }
  return false;
}

TEST_F(ImageToolsTurnTest, GeneratedViewedAndSheetImagesReachTheNextRequests) {
  fs::copy_file(documents::testing::pdf_reports().five_pages, project_ / "report.pdf");
  const std::string kite = (project_ / "kite.png").string();
  const std::string sheet = (project_ / "sheet.png").string();
  // The innermost braces make one object and the pair around it an array, so "data" holds a single
  // image entry.
  const json images = {{"created", 1},
                       {"data", {{{"b64_json", common::base64_encode(documents::testing::write_solid_png(32, 16, 0xCC3322FF))}}}}};
  backend().queue_answer("POST", "/images/generations",
                         {.headers = {{"x-request-id", "req_image"}}, .body = images.dump()});
  // Position decides the ids and indexes used below: round i is call_resp_<i+1>_1 and its output
  // goes out in requests[i + 1]. generate_image is round 1, so its output is call_resp_2_1 in
  // requests[2]. It must stay ahead of view_image, which reads the file it writes.
  const std::vector<std::pair<std::string, json>> rounds = {
      {"load_tools", {{"names", {"inspect_pdf_images"}}}},
      {"generate_image", {{"prompt", "a red kite"}, {"path", kite}}},
      {"view_image", {{"path", kite}}},
      {"inspect_pdf_images",
       {{"source_path", (project_ / "report.pdf").string()}, {"path", sheet}, {"mode", "sheet"}, {"page", 1}}},
  };
  script_rounds(rounds, "Here they are.");
  ASSERT_NO_FATAL_FAILURE(run_turn());

  const auto requests = backend().requests("POST", "/responses");
  // Four rounds need at least five requests, which makes index 4 below valid; further requests are
  // allowed.
  ASSERT_GE(requests.size(), rounds.size() + 1);
  EXPECT_EQ(backend().count("POST", "/images/generations"), 1u);
  const json after_generate = json::parse(requests[2].body);
  const auto generated = function_call_output_text(after_generate, "call_resp_2_1");
  ASSERT_TRUE(generated) << requests[2].body;
  EXPECT_EQ(json::parse(*generated)["path"], kite) << *generated;
  EXPECT_EQ(json::parse(*generated)["indexed"], true) << *generated;

  const json after_view = json::parse(requests[3].body);
  const auto viewed = function_call_output_text(after_view, "call_resp_3_1");
  ASSERT_TRUE(viewed) << requests[3].body;
  EXPECT_EQ(json::parse(*viewed)["status"], "loaded") << *viewed;
  EXPECT_TRUE(carries_image_of(after_view, kite));

  const json after_sheet = json::parse(requests[4].body);
  const auto inspected = function_call_output_text(after_sheet, "call_resp_4_1");
  ASSERT_TRUE(inspected) << requests[4].body;
  const json sheet_result = json::parse(*inspected);
  ASSERT_TRUE(sheet_result.contains("cells_in_reading_order")) << *inspected;
  EXPECT_EQ(sheet_result.at("width"), 1080) << *inspected;
  // One cell for each of the PDF's five pages.
  EXPECT_EQ(sheet_result.at("cells_in_reading_order").size(), 5u);
  EXPECT_TRUE(carries_image_of(after_sheet, sheet));
  EXPECT_TRUE(fs::exists(sheet));
}

}  // namespace
}  // namespace tarvo::assistant
