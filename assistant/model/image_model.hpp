#pragma once

// What the image-generation tool needs to send an image request: the backend
// base URL and bearer token of the verified session, and the image model.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

// Used when TARVO_IMAGE_MODEL is unset, empty or only white space.
inline constexpr std::string_view kDefaultImageModel = "rvz-image-2.5-flare";

struct ImageModelChoice {
  std::string base_url;
  std::string token;
  std::string model;  // TARVO_IMAGE_MODEL exactly as set (not trimmed)
};

// TARVO_IMAGE_MODEL exactly as set when it holds a character other than
// white space; kDefaultImageModel otherwise.
std::string configured_image_model();

// Fails with the verified-session check's text, unchanged. The disabled-role
// sentinel is passed through like any other model name.
tl::expected<ImageModelChoice, std::string> image_model_for_account();

}  // namespace tarvo::assistant
