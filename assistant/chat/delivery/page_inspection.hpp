#pragma once

// Makes sure every current page image of a verified document reaches the
// model, and no more often than needed: a new rendering is compared with
// the page pictures the model already saw in this turn (by pixel digest),
// up to eight of the pages still to be seen are attached to the next model
// input, every page picture that reached the model is noted, and the
// verification result says whether anything is still missing.
//
// All of them act only on a fresh visual verification: a successful
// verify_document whose result has the status "awaiting_visual_inspection"
// and a string `path`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/chat/delivery/delivery_state.hpp"
#include "documents/images/model_image_preview.hpp"

namespace tarvo::assistant {

// Page images are read whole only up to this size.
inline constexpr std::size_t kMaxPageImageBytes = 52'428'800;
inline constexpr std::size_t kMaxInlinePreviews = 8;

inline constexpr std::string_view kInspectionInstruction =
    "All pages were freshly rendered. Load every inspection_pages entry with view_image in one batch, inspect them "
    "together, and batch all needed repairs. Other pages have identical pixels already loaded in this run; do not "
    "reopen them unless a specific concern remains.";
inline constexpr std::string_view kPreviewInstruction =
    "Full-size attached_preview_pages images follow this tool result in the SAME model input. Inspect them now and "
    "batch needed repairs; do not call view_image again for these identical previews. Load any remaining "
    "inspection_pages with view_image. Every revision still requires a fresh full render. Attachment proves image "
    "delivery, not layout quality: inspect before declaring completion.";
inline constexpr std::string_view kReviewIncompleteInstruction =
    "Some current pages have not reached the model. Load every remaining inspection_pages image; do not claim visual "
    "completion yet.";
inline constexpr std::string_view kReviewCompleteInstruction =
    "All required current page images have been delivered (or reuse same-page pixels already inspected in this run). "
    "Inspect them against the brief now. If there is no concrete visible defect, finish any open plan, then deliver "
    "the final artifact. No further rendering or separate passed status is required: verify_document cannot decide "
    "visual quality for you. Do not keep shortening text, changing geometry or rerendering merely to obtain a "
    "different status. Fix a specific visible defect in one batch only when necessary.";

// Encodes image bytes for the model within the remaining budget; the flag
// asks to keep the picture's full size. Nothing when it cannot.
using PreviewEncoder =
    std::function<std::optional<documents::EncodedPreview>(std::string_view bytes, uint64_t budget, bool full_size)>;

// Records the new rendering and rewrites the result's `inspection_pages` to
// the pages whose pictures the model has not seen yet, with
// `reused_inspection_pages` (1-based numbers of the others), `message` and
// `inspection_instruction`. Pages are reused only when the document is
// still the file that was verified.
void document_inspection_delta(TurnToolState& state, std::string_view tool, nlohmann::json& result, bool succeeded);

// Attaches up to eight pages still to be seen, each recorded as delivered,
// and returns the input message (role "user") that carries them; nothing
// when none could be attached, and then the result is left as it was.
// `image_budget` is decreased by what the encoder charged.
std::optional<nlohmann::json> prepare_inline_previews(TurnToolState& state, std::string_view tool,
                                                      nlohmann::json& result, bool succeeded, uint64_t& image_budget,
                                                      const PreviewEncoder& encode);

// Notes that the image of result `path` reached the model. A page of a
// recorded rendering counts as seen only when its pixels match the
// rendering; any other image goes to the state tracking as a view.
void record_page_image_delivery(TurnToolState& state, std::string_view tool, const nlohmann::json& arguments,
                                const nlohmann::json& result, bool succeeded, std::string_view image_bytes);

// Writes `review_decision`: whether every current page image of the
// document has reached the model, and what the model must do next.
void page_image_delivery_status(const TurnToolState& state, std::string_view tool, nlohmann::json& result,
                                bool succeeded);

}  // namespace tarvo::assistant
