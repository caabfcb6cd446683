/*
 * Decides from the turn's tool state whether an answer may go out, and words the notices that send
 * the model back to work. delivery_gate_notice checks in a fixed order: missing imagery, then
 * blocking problems, then an open plan; no notice means the answer may pass. Flags in the state
 * keep the first and last of these from being repeated, while blocking problems come back on later
 * calls until they are gone. The other functions put warnings before the answer or add hints to
 * tool results, and leave the state unchanged.
 */
#include "assistant/chat/delivery/delivery_gate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <vector>

#include "common/json/json_member.hpp"
#include "common/json/json_writer.hpp"

namespace tarvo::assistant {
namespace {

using common::json_string_member;

constexpr std::string_view kImageryNoticeStart =
    "Presentation visual review: these PPTX files contain no image objects or meaningful chart visuals: ";
constexpr std::string_view kImageryNoticeEnd =
    ". For a product/place/event deck, first use download_image with a public source page or direct asset URL, "
    "inspect the downloaded subject, and embed it. Do not call generate_image unless the user explicitly requests "
    "generated artwork; use actual sourced web imagery by default. Recompose the cover around a relevant sourced "
    "subject image as a clear focal point, moving competing decoration when needed. Do not merely append a tiny "
    "thumbnail to satisfy the image count; do not deliver a text-only substitute. Re-render and inspect the final "
    "deck. If asset access is genuinely blocked, explain the specific blocker and the draft limitation instead of "
    "claiming the request is completed.";
constexpr std::string_view kBlockingNoticeStart =
    "Document delivery is blocked by the host quality gate. Do not answer or claim completion yet. Resolve every "
    "item below, then continue:\n";
constexpr std::string_view kPendingPagesMiddle = " rendered page(s) still require view_image: ";
constexpr std::string_view kReconcileStart =
    "Reconcile the last published plan with actual tool results and page previews: ";
constexpr std::string_view kReconcileEnd =
    ". Call update_plan with the full list now. Mark only genuinely finished steps complete. If a step is blocked "
    "keep it open and explain the limitation in your final answer. Reuse the verified artifact; no new research, "
    "write or rendering is needed for this update.";
constexpr std::string_view kIllustrationsWarning =
    "Requested illustrations are missing from this draft. The image requirement has not been completed.\n\n";
constexpr std::string_view kVerificationWarningStart = "Visual verification was not completed for: ";
constexpr std::string_view kVerificationWarningEnd =
    ". This output is an unverified draft; rendered layout and glyph quality have not been confirmed.\n\n";
constexpr std::string_view kCheckpointInstruction =
    "Compare these steps with the evidence. Call update_plan as a stage finishes, alongside the next known tool "
    "action. After inspecting the final renders, publish the accurate last plan before replying. Leave any blocked "
    "step open.";
constexpr std::string_view kDraftInstruction =
    "This is a saved draft, not a completed visual presentation. Collect and inspect relevant sourced web imagery "
    "now, then use edit_presentation to recompose the cover around the subject image. Do not wait until the final "
    "answer to repair this requirement or merely append a token thumbnail. Do not call generate_image unless the "
    "user explicitly requests generated artwork. After repairs, render and inspect the final pages. If access is "
    "genuinely blocked, explain the exact limitation; do not claim an illustrated delivery.";

constexpr std::array<std::string_view, 4> kCheckpointTools = {"download_image", "verify_document", "edit_presentation",
                                                              "create_presentation"};

bool is_deck_tool(std::string_view tool) { return tool == "create_presentation" || tool == "edit_presentation"; }

// A step counts as open unless its status is the string "completed", so a missing status keeps the
// plan open. An empty array, or no plan at all, is not open.
bool plan_is_open(const TurnToolState& state) {
  const auto& plan = state.published_plan;
  if (!plan || !plan->is_array()) return false;
  return std::any_of(plan->begin(), plan->end(), [](const nlohmann::json& step) {
    const std::string* status = json_string_member(step, "status");
    return status == nullptr || *status != "completed";
  });
}

template <class Map>
std::string joined_keys(const Map& map) {
  // Holds views into the map's keys, which stay valid because the map outlives the join; an empty
  // map gives an empty string.
  std::vector<std::string_view> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return fmt::format("{}", fmt::join(keys, ", "));
}

// Fingerprints the verified files again on each call, so its cost grows with their number and
// size.
std::vector<std::string> changed_file_lines(const TurnToolState& state) {
  std::vector<std::string> lines;
  auto next = state.verified_fingerprints.cbegin();
  while (auto line = first_changed_file(next, state.verified_fingerprints.cend())) lines.push_back(std::move(*line));
  return lines;
}

// The changed files arrive in lines and the other problems are added after them, so one notice
// lists everything at once.
std::string blocking_notice(const TurnToolState& state, std::vector<std::string> lines) {
  if (state.presentation_failure) lines.push_back("- " + *state.presentation_failure);
  for (const auto& [path, reason] : state.unverified_documents) lines.push_back("- " + path + ": " + reason);
  for (const auto& [path, pages] : state.pending_page_views) {
    // With pages 4 and 7 unseen the line reads "- deck.pptx: 2 rendered page(s) still require
    // view_image: 4, 7"; the first number is the count.
    lines.push_back(fmt::format("- {}: {}{}{}", path, pages.size(), kPendingPagesMiddle, fmt::join(pages, ", ")));
  }
  return fmt::format("{}{}", kBlockingNoticeStart, fmt::join(lines, "\n"));
}

}  // namespace

std::optional<std::string> delivery_gate_notice(TurnToolState& state) {
  // Returned alone, so blocking problems are not told until the next call. Once the flag is set,
  // imageless decks no longer hold back the answer here, but visual_verification_gap_notice still
  // adds its warning for them.
  if (!state.imageless_decks.empty() && !state.imagery_notice_sent) {
    state.imagery_notice_sent = true;
    std::string notice(kImageryNoticeStart);
    return notice.append(fmt::format("{}", fmt::join(state.imageless_decks, ", "))).append(kImageryNoticeEnd);
  }
  auto changed = changed_file_lines(state);
  const bool deliverable = state.pending_page_views.empty() && state.unverified_documents.empty() &&
                           !state.presentation_failure && changed.empty();
  if (!deliverable) return blocking_notice(state, std::move(changed));
  // Turns with no verified file pass here even when plan steps are open, and so does a later call
  // once the plan notice was sent.
  if (state.verified_fingerprints.empty() || state.plan_reconciliation_sent || !plan_is_open(state)) {
    return std::nullopt;
  }
  state.plan_reconciliation_sent = true;
  state.plan_update_required = true;
  std::string notice(kReconcileStart);
  // plan_is_open has returned true, so published_plan is known to hold an array and may be
  // dereferenced.
  return notice.append(common::write_json(*state.published_plan)).append(kReconcileEnd);
}

// A forecast that reads no files. False means delivery_gate_notice would return none; true means
// only that it may object: one verified, unchanged file with a finished plan gives true here, yet
// the gate passes.
bool delivery_gate_may_reject(const TurnToolState& state) {
  return !state.imageless_decks.empty() || !state.pending_page_views.empty() || !state.unverified_documents.empty() ||
         !state.verified_fingerprints.empty() || state.presentation_failure.has_value();
}

// Puts the warnings in front of the answer, the rendering one first, and returns the answer as it
// came when neither applies.
std::string visual_verification_gap_notice(const TurnToolState& state, std::string_view answer) {
  std::string text;
  if (!state.unrendered_documents.empty()) {
    text.append(kVerificationWarningStart)
        .append(joined_keys(state.unrendered_documents))
        .append(kVerificationWarningEnd);
  }
  if (!state.imageless_decks.empty()) text.append(kIllustrationsWarning);
  return text.append(answer);
}

// Adds the current steps to successful results of the tools in kCheckpointTools while the plan is
// open. The is_object test matters because indexing a JSON string or array with a key throws.
void plan_checkpoint_notice(const TurnToolState& state, std::string_view tool, nlohmann::json& result, bool succeeded) {
  if (!succeeded || !result.is_object() || !plan_is_open(state)) return;
  if (std::find(kCheckpointTools.begin(), kCheckpointTools.end(), tool) == kCheckpointTools.end()) return;
  result["plan_checkpoint"] = {{"steps", *state.published_plan}, {"instruction", kCheckpointInstruction}};
}

void draft_delivery_readiness(const TurnToolState& state, std::string_view tool, nlohmann::json& result,
                              bool succeeded) {
  if (!succeeded || !is_deck_tool(tool)) return;
  const std::string* path = json_string_member(result, "path");
  // The path in the result must be spelled exactly like the entry in imageless_decks; otherwise no
  // hint is added.
  if (path == nullptr || !state.imageless_decks.contains(*path)) return;
  result["delivery_readiness"] = {{"status", "needs_sourced_imagery"},
                                  {"next_step", "collect_and_embed_images_before_rendering"},
                                  {"instruction", kDraftInstruction}};
}

}  // namespace tarvo::assistant
