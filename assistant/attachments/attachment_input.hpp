#pragma once

// A stored attachment as one content part of the model input: images as
// "input_image", everything else as "input_file", both carrying the verified
// copy as a base64 data URL. A PNG larger than its box is reduced for the
// part only; the store never changes.

#include "assistant/records/attachment_record.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>

namespace tarvo::assistant {

// The largest PNG sent unchanged: landscape and square images fit 2048 x
// 1280, portrait ones 1280 x 2048.
inline constexpr uint32_t kPngBoxLong = 2048;
inline constexpr uint32_t kPngBoxShort = 1280;

// The part, members in key order; or the verified read's refusal, or the
// image decoder's or encoder's text for a PNG that had to be reduced.
tl::expected<nlohmann::json, std::string> attachment_input_part(const Attachment& attachment);

}  // namespace tarvo::assistant
