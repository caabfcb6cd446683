// A whole chat turn against the stand-in backend in which the scripted model
// authors a deck from compact pages with a workspace photo, verifies it,
// repairs one element by a target the write returned, inspects the package
// and patches one object with the fingerprint the inspection reported. Each
// step is made from the request that carries the step before, so every
// next request is shown to hold the last result; the delivery gate holds
// the answer until the rendered pages were viewed.

#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "memory/conversations/messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::event_answer;
using testing::sse_chunks;

constexpr std::string_view kGateHead = "Document delivery is blocked by the host quality gate.";
constexpr std::string_view kAnswer = "The tides deck is ready.";

json compact_pages() {
  auto page = [](std::string heading, std::string body) {
    return json{{"heading", heading}, {"body", body}, {"notes", ""}, {"sources", json::array()}};
  };
  json cover = page("Tides", "How the moon moves the sea");
  cover["image"] = "photo.png";
  return {{"title", "Tides"},
          {"pages", {cover, page("Two bulges", "The sea rises on both sides"), page("Spring tides", "Sun and moon in line")}}};
}

// What the scripted model has seen so far: every call output by call id,
// and every developer or user text sent after the question.
struct Seen {
  std::mutex mutex;
  std::map<std::string, json> outputs;
  std::vector<std::string> texts;
  std::vector<json> bodies;

  void record(const json& body) {
    std::lock_guard lock(mutex);
    bodies.push_back(body);
    for (const json& item : body.value("input", json::array())) {
      if (item.value("type", "") == "function_call_output") {
        const json parsed = json::parse(item.value("output", ""), nullptr, false);
        outputs[item.value("call_id", "")] = parsed;
      } else if (item.contains("content") && item["content"].is_string()) {
        texts.push_back(item["content"]);
      }
    }
  }
  json output(const std::string& call_id) {
    std::lock_guard lock(mutex);
    const auto found = outputs.find(call_id);
    return found == outputs.end() ? json(nullptr) : found->second;
  }
};

using Calls = std::vector<testing::ScriptedCall>;

class PresentationToolsTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Create a pptx presentation tides.pptx about tides with my photo."; }

  // The next round answers with the calls `make` returns from what was
  // seen, or with the final answer when there are none.
  void script(std::function<Calls(Seen&)> make) {
    const std::string id = "resp_" + std::to_string(++rounds_);
    tarvo::testing::Answer scripted;
    scripted.from_request = [this, id, make = std::move(make)](const tarvo::testing::ReceivedRequest& request) {
      seen_.record(json::parse(request.body, nullptr, false));
      const Calls calls = make ? make(seen_) : Calls{};
      if (calls.empty()) {
        return event_answer(sse_chunks(testing::text_round(id, testing::structured_answer(std::string(kAnswer)))));
      }
      return event_answer(sse_chunks(testing::function_call_round(id, calls)));
    };
    backend().queue_answer("POST", "/responses", std::move(scripted));
  }

  Seen seen_;
  int rounds_ = 0;
};

TEST_F(PresentationToolsTurnTest, AuthorVerifyEditInspectAndPatchADeckInOneTurn) {
  std::ofstream(project_ / "photo.png", std::ios::binary) << documents::testing::write_solid_png(96, 64, 0x336699FF);
  const std::string deck = (project_ / "tides.pptx").string();

  script([](Seen&) {
    return Calls{{"load_tools", {{"names", {"edit_presentation", "inspect_presentation", "edit_presentation_objects"}}}}};
  });
  script([&](Seen&) {
    return Calls{{"create_presentation", {{"path", deck}, {"overwrite", false}, {"presentation", compact_pages()}}}};
  });
  script([&](Seen&) { return Calls{{"verify_document", {{"path", deck}}}}; });
  script([&](Seen& seen) {
    // The heading of the second page, by the target the write returned.
    const json created = seen.output("call_resp_2_1");
    if (!created.contains("edit_targets")) return Calls{};
    const json target = created["edit_targets"][1][0];
    const json edit = {{"slide", 2}, {"kind", "geometry"}, {"target", target["target_id"]},
                       {"x", target["x"]}, {"y", target["y"].get<double>() + 10}, {"width", target["width"]},
                       {"height", target["height"]}};
    return Calls{{"edit_presentation", {{"path", deck}, {"overwrite", true}, {"presentation", {{"edits", {edit}}}}}}};
  });
  script([&](Seen&) {
    return Calls{{"inspect_presentation", {{"path", deck}, {"offset", 0}, {"limit", 20}, {"part", nullptr}}}};
  });
  script([&](Seen& seen) {
    const json inventory = seen.output("call_resp_5_1");
    if (!inventory.contains("objects") || inventory["objects"].empty()) return Calls{};
    const json object = inventory["objects"][0];
    const json edit = {{"part", object["part"]}, {"object_id", object["object_id"]}, {"x", nullptr},
                       {"y", nullptr}, {"width", nullptr}, {"height", nullptr}, {"rotation", 5},
                       {"alt", "Tide chart"}, {"crop", nullptr}};
    return Calls{{"edit_presentation_objects", {{"source", deck}, {"path", deck}, {"overwrite", true},
                                                {"fingerprint", inventory["fingerprint"]}, {"edits", {edit}}}}};
  });
  // The file changed after its verification: the answer waits.
  script({});
  script([&](Seen&) { return Calls{{"verify_document", {{"path", deck}}}}; });
  // Pages the verification did not attach are loaded with view_image.
  script([&](Seen& seen) {
    Calls views;
    for (const json& page : seen.output("call_resp_8_1").value("inspection_pages", json::array())) {
      views.push_back({"view_image", {{"path", page}}});
    }
    return views;
  });
  script({});
  script({});
  ASSERT_NO_FATAL_FAILURE(run_turn());

  // Each request carried the result of the call before it.
  const json created = seen_.output("call_resp_2_1");
  ASSERT_TRUE(created.is_object()) << created;
  EXPECT_EQ(created["path"], deck) << created;
  EXPECT_EQ(created["slides"], 3);
  EXPECT_EQ(created["incremental_edit_available"], true);
  EXPECT_TRUE(created["answer_reference"].is_object()) << created;
  EXPECT_EQ(created["edit_targets"][0][2]["path"], (project_ / "photo.png").string()) << created["edit_targets"];
  const json first_check = seen_.output("call_resp_3_1");
  EXPECT_EQ(first_check["status"], "awaiting_visual_inspection") << first_check;
  const json edited = seen_.output("call_resp_4_1");
  ASSERT_TRUE(edited.is_object()) << edited;
  EXPECT_EQ(edited["incremental_edit_available"], true) << edited;
  EXPECT_EQ(edited["edit_targets"][1][0]["y"], created["edit_targets"][1][0]["y"].get<double>() + 10);
  const json inventory = seen_.output("call_resp_5_1");
  EXPECT_EQ(inventory["native_draft"]["current"], true) << inventory;
  EXPECT_GT(inventory["total_objects"].get<int>(), 3) << inventory;
  const json patched = seen_.output("call_resp_6_1");
  EXPECT_EQ(patched["preserved_other_parts"], true) << patched;
  EXPECT_EQ(patched["indexed"], true);
  const json last_check = seen_.output("call_resp_8_1");
  EXPECT_EQ(last_check["status"], "awaiting_visual_inspection") << last_check;
  EXPECT_EQ(last_check["page_count"], 3);

  // The first answer waited until the changed deck was verified again and
  // its pages seen (attached to the model input, or loaded with view_image).
  std::set<std::string> gate_notices;
  for (const std::string& text : seen_.texts) {
    if (text.starts_with(kGateHead)) gate_notices.insert(text);
  }
  ASSERT_EQ(gate_notices.size(), 1u);
  EXPECT_EQ(*gate_notices.begin(),
            std::string(kGateHead) + " Do not answer or claim completion yet. Resolve every item below, then "
                                     "continue:\n- " + deck + ": the latest document write has not passed verify_document");
  const std::size_t views = last_check["inspection_pages"].size();
  EXPECT_EQ(last_check["attached_preview_pages"].size() + last_check["reused_inspection_pages"].size() + views, 3u);
  EXPECT_EQ(backend().requests("POST", "/responses").size(), 9u + (views > 0 ? 1 : 0));
  auto messages = memory::list_conversation_messages(store_->connection, conversation_id_);
  ASSERT_TRUE(messages) << messages.error().message();
  EXPECT_NE(messages->back().content.find("The tides deck is ready."), std::string::npos) << messages->back().content;

  std::string events;
  for (const auto& entry : fs::recursive_directory_iterator(temp_ / "data" / "logs")) {
    if (entry.path().filename() != "events.jsonl") continue;
    std::ifstream in(entry.path());
    events.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(events.find("\"document.write_pptx\""), std::string::npos);
  EXPECT_NE(events.find("\"slides\":3"), std::string::npos);

  // LibreOffice opens the final deck and shows its three pages.
  const fs::path out = temp_ / "pdf";
  fs::create_directories(out);
  fs::create_directories(temp_ / "lo-home" / "profile");
  ASSERT_NO_FATAL_FAILURE(documents::testing::convert(deck, "pdf", out, temp_ / "lo-home" / "profile"));
  const std::string text = documents::testing::pdf_text(out / "tides.pdf");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 3) << text;
  EXPECT_NE(text.find("Spring tides"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvo::assistant
