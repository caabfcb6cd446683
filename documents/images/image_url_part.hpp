#pragma once

// Shrinking the picture of one image part of the model input to what is
// left of the turn's image budget.

#include <cstdint>
#include <nlohmann/json.hpp>

namespace tarvo::documents {

// `part` is an image part whose "image_url" is a Base64 data URL. Its
// picture is made into a preview within `image_budget` bytes
// (encode_model_image_preview, keeping no dimensions); then "image_url"
// becomes the preview's data URL, the budget drops by the preview's byte
// count and the answer is true. Anything else (no such member, no
// ";base64," marker, bad Base64, no preview that fits) answers false and
// changes neither the part nor the budget.
bool reencode_image_url_part(nlohmann::json& part, uint64_t& image_budget);

}  // namespace tarvo::documents
