// A whole chat turn against the stand-in backend in which the scripted model
// verifies a native deck written by the package writer: verify_document
// renders it with this machine's LibreOffice and counts what it holds.

#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "documents/presentation/model/pptx_package.hpp"
#include "documents/tests/images/image_fixtures.hpp"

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

class PresentationTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Check the results deck."; }
};

TEST_F(PresentationTurnTest, VerifyDocumentCountsTheNativeDeck) {
  // The picture element names this file only by its path, so the photo has to be on disk before
  // the package is written.
  const fs::path photo = project_ / "photo.png";
  std::ofstream(photo, std::ios::binary) << documents::testing::write_solid_png(64, 48, 0x336699FF);
  const json text = {{"type", "text"}, {"x", 40}, {"y", 40}, {"width", 600}, {"height", 60}, {"text", "Results"}};
  const json picture = {{"type", "image"}, {"x", 40}, {"y", 150}, {"width", 300}, {"height", 200},
                        {"path", photo.string()}, {"alt", "Team photo"}};
  // The only chart in the deck, so the single embedded workbook expected below belongs to it. Its
  // two categories pair with the two values of its one series.
  const json chart = {{"type", "chart"}, {"x", 400}, {"y", 150}, {"width", 480}, {"height", 300},
                      {"chart", {{"kind", "column"}, {"categories", json::array({"Q1", "Q2"})},
                                 {"series", json::array({{{"name", "Sales"}, {"values", json::array({3, 4})}}})}}}};
  // Each slide holds a different mix (text and photo, text and chart, text alone), so a count
  // credited to the wrong slide shows up.
  const json deck = {{"title", "Results"},
                     {"slides", json::array({{{"elements", json::array({text, picture})}},
                                             {{"elements", json::array({text, chart})}},
                                             {{"elements", json::array({text})}}})}};
  // value() throws if the slides cannot be read from the JSON, while a failed write is reported by
  // the assertion that follows.
  const auto bytes = documents::pptx_package_write(documents::deserialize_presentation_slides(deck).value());
  ASSERT_TRUE(bytes) << bytes.error();
  const std::string path = (project_ / "results.pptx").string();
  // The temporary stream closes at the end of this statement, so the whole deck is on disk before
  // the turn opens it.
  std::ofstream(path, std::ios::binary) << *bytes;

  const std::vector<std::pair<std::string, json>> rounds = {
      {"load_tools", {{"names", {"verify_document"}}}},
      {"verify_document", {{"path", path}}},
  };
  script_rounds(rounds, "The deck is ready.");
  ASSERT_NO_FATAL_FAILURE(run_turn());

  const auto requests = backend().requests("POST", "/responses");
  // Two tool rounds and the answer make at least three requests. The third carries the output of
  // verify_document, so it must exist before it is indexed.
  ASSERT_GE(requests.size(), rounds.size() + 1);
  // The id holds the round and the call's place in it, both counted from 1: second round, first
  // call.
  const auto verified = function_call_output_text(json::parse(requests[2].body), "call_resp_2_1");
  ASSERT_TRUE(verified) << requests[2].body;
  const json verdict = json::parse(*verified);
  // at() throws on a missing key, so an absent count fails the test instead of being read as null.
  const json& inventory = verdict.at("presentation_inventory");
  EXPECT_EQ(inventory.at("slide_count"), 3) << verdict;
  EXPECT_EQ(inventory.at("embedded_workbooks"), 1);
  EXPECT_EQ(inventory.at("slides").at(0).at("native_charts"), 0);
  EXPECT_EQ(inventory.at("slides").at(0).at("embedded_images"), 1);
  EXPECT_EQ(inventory.at("slides").at(1).at("native_charts"), 1);
  EXPECT_EQ(inventory.at("slides").at(2).at("text_boxes"), 1);
  EXPECT_EQ(verdict.at("page_count"), 3);
}

}  // namespace
}  // namespace tarvo::assistant
