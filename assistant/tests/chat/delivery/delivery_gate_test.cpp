/*
 * Drives the delivery gate by filling a turn's state by hand and comparing the notices it returns.
 * Open items block the answer on each call, whereas the requests for imagery and for a plan update
 * come once and then give way. The remaining tests cover the notes the gate code adds to tool
 * results and the warning put in front of a final answer. Notices can change the state, so the
 * order of calls within a test matters.
 */
#include "assistant/chat/delivery/delivery_gate.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/crypto/sha256.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::string_view kBlocked =
    "Document delivery is blocked by the host quality gate. Do not answer or claim completion yet. Resolve every item "
    "below, then continue:\n";

// A document written to disk and verified with its true fingerprint.
struct VerifiedDocument {
  // The order of these members matters: `path` is built from `dir`, and members are initialised in
  // the order they are declared.
  tarvo::testing::TempDir dir;
  std::string path = (dir / "report.docx").string();
  TurnToolState state = new_turn_tool_state("");

  VerifiedDocument() {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything can hash the file.
    std::ofstream(path, std::ios::binary) << "report";
    state.verified_fingerprints[path] = common::sha256_hex(std::string_view("report"));
  }
};

TEST(DeliveryGateTest, BlocksWithEveryOpenItem) {
  VerifiedDocument document;
  auto& state = document.state;
  state.presentation_failure = "q3.pptx: broken";
  state.unverified_documents["b.pdf"] = "render_failed: document QA failed";
  state.unverified_documents["a.xlsx"] = "the latest document write has not passed verify_document";
  state.pending_page_views["deck.pptx"] = {"b.png", "a.png"};
  // The file now holds "report edited" while the recorded fingerprint is still that of "report",
  // which makes it the changed file in the notice.
  std::ofstream(document.path, std::ios::binary | std::ios::app) << " edited";
  // The groups have a fixed order: changed files, the presentation failure, unverified documents,
  // then unseen pages. Names are sorted within a group, so a.xlsx precedes b.pdf although it was
  // inserted later, and the two pages are listed as a.png, b.png.
  const std::string expected =
      std::string(kBlocked) + "- " + document.path +
      ": file changed after verification; rerun verify_document and inspect all inspection_pages\n"
      "- q3.pptx: broken\n"
      "- a.xlsx: the latest document write has not passed verify_document\n"
      "- b.pdf: render_failed: document QA failed\n"
      "- deck.pptx: 2 rendered page(s) still require view_image: a.png, b.png";
  EXPECT_EQ(delivery_gate_notice(state), expected);
  // No flag stops it: the same notice comes while anything is open.
  EXPECT_EQ(delivery_gate_notice(state), expected);
}

TEST(DeliveryGateTest, AsksOnceToReconcileAnOpenPlanAfterVerification) {
  const json open_plan =
      json::array({{{"step", "write"}, {"status", "completed"}}, {{"status", "in_progress"}, {"step", "check"}}});
  // Without a verified document an open plan lets the answer go.
  auto unverified = new_turn_tool_state("");
  unverified.published_plan = open_plan;
  EXPECT_FALSE(delivery_gate_notice(unverified));

  VerifiedDocument document;
  auto& state = document.state;
  state.published_plan = json::array({{{"status", "completed"}}});
  EXPECT_FALSE(delivery_gate_notice(state));
  state.published_plan = open_plan;
  // The plan is quoted as dumped JSON, whose keys are sorted, so status comes before step in both
  // entries however they were written above.
  EXPECT_EQ(delivery_gate_notice(state),
            "Reconcile the last published plan with actual tool results and page previews: "
            R"([{"status":"completed","step":"write"},{"status":"in_progress","step":"check"}])"
            ". Call update_plan with the full list now. Mark only genuinely finished steps complete. If a step is "
            "blocked keep it open and explain the limitation in your final answer. Reuse the verified artifact; no "
            "new research, write or rendering is needed for this update.");
  // Asking sets this flag, and the next call lets the answer go although the plan is still open,
  // so the model is not held up over it twice.
  EXPECT_TRUE(state.plan_update_required);
  EXPECT_FALSE(delivery_gate_notice(state));
}

TEST(DeliveryGateTest, ImageryOfDecksIsAskedForOnceAndWarnedAbout) {
  auto state = new_turn_tool_state("");
  state.imageless_decks = {"z.pptx", "a.pptx"};
  // z.pptx is also unverified, which shows the precedence: the imagery request comes first, and
  // the blocking notice follows on the second call.
  state.unverified_documents["z.pptx"] = "x";
  const auto notice = delivery_gate_notice(state);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(
      notice->starts_with("Presentation visual review: these PPTX files contain no image objects or "
                          "meaningful chart visuals: a.pptx, z.pptx. For a product/place/event deck"))
      << *notice;
  EXPECT_TRUE(delivery_gate_notice(state)->starts_with(kBlocked));

  json result = {{"path", "z.pptx"}};
  draft_delivery_readiness(state, "edit_presentation", result, true);
  EXPECT_EQ(result["delivery_readiness"]["status"], "needs_sourced_imagery");
  EXPECT_EQ(result["delivery_readiness"]["next_step"], "collect_and_embed_images_before_rendering");
  json other = {{"path", "other.pptx"}};
  draft_delivery_readiness(state, "edit_presentation", other, true);
  // The argument assigns a new object to `result`, which drops the note added earlier. Its absence
  // below therefore shows that a failed call adds none, just as `other` shows it for a deck not
  // listed as imageless.
  draft_delivery_readiness(state, "edit_presentation", result = {{"path", "z.pptx"}}, false);
  EXPECT_FALSE(other.contains("delivery_readiness"));
  EXPECT_FALSE(result.contains("delivery_readiness"));

  state.unrendered_documents = {{"b.pdf", "m"}, {"a.docx", "m"}};
  // Each warning is a paragraph of its own ahead of the answer. The one on illustrations appears
  // while decks are still listed in imageless_decks; a fresh state returns the answer untouched.
  EXPECT_EQ(visual_verification_gap_notice(state, "Done."),
            "Visual verification was not completed for: a.docx, b.pdf. This output is an unverified draft; rendered "
            "layout and glyph quality have not been confirmed.\n\n"
            "Requested illustrations are missing from this draft. The image requirement has not been completed.\n\n"
            "Done.");
  EXPECT_EQ(visual_verification_gap_notice(new_turn_tool_state(""), "Done."), "Done.");
}

TEST(DeliveryGateTest, PlanCheckpointOnlyWhileThePlanIsOpen) {
  auto state = new_turn_tool_state("");
  // Each call gets a new result object, so a checkpoint left by an earlier call cannot be mistaken
  // for a new one.
  const auto checkpoint = [&](std::string_view tool, bool succeeded) {
    json result = {{"path", "x.pdf"}};
    plan_checkpoint_notice(state, tool, result, succeeded);
    return result.contains("plan_checkpoint");
  };
  EXPECT_FALSE(checkpoint("verify_document", true));  // no plan published
  state.published_plan = json::array({{{"status", "completed"}}});
  EXPECT_FALSE(checkpoint("verify_document", true));
  state.published_plan = json::array({{{"status", "completed"}}, {{"status", "pending"}}});
  // With a pending step in the plan, a successful download_image gets a checkpoint; the same tool
  // failing does not, nor does view_image even when it succeeds.
  EXPECT_TRUE(checkpoint("download_image", true));
  EXPECT_FALSE(checkpoint("download_image", false));
  EXPECT_FALSE(checkpoint("view_image", true));

  json result = json::object();
  plan_checkpoint_notice(state, "create_presentation", result, true);
  EXPECT_EQ(result["plan_checkpoint"]["steps"], *state.published_plan);
  // Pins the length of the instruction in bytes, so rewording it usually means changing this
  // number.
  EXPECT_EQ(result["plan_checkpoint"]["instruction"].get<std::string>().size(), 227u);
}

}  // namespace
}  // namespace tarvo::assistant
