#pragma once

// The advisory review of a written deck for the model: design findings
// (missing or reused imagery, soft or stretched pictures, crowded edges,
// orphaned heading fragments, overlaps, dense slides) and a per-slide
// composition summary. Neither blocks delivery; an image that cannot be read
// only drops the checks that need it.

#include "documents/presentation/model/deck.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

inline constexpr std::string_view kReviewRequired =
    "Inspect actual full-size renders against the brief. Check: one clear claim per slide; relevant subject imagery "
    "rather than empty decoration; a deliberate focal point; varied compositions; readable typography and sources; "
    "editable data objects. A valid package, image count or low text count is not proof of good design. If "
    "requested images are absent or generated assets are unused, fix that before delivery. Do not label synthetic "
    "concepts as real product/event evidence.";

std::vector<std::string> deck_audit(const PresentationSpec& deck);
nlohmann::json deck_composition_summary(const PresentationSpec& deck);

}  // namespace tarvo::documents
