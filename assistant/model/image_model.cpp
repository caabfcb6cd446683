/*
 * Gathers the address, token and model name for an image request, joining the verified session
 * with an environment setting that falls back to a built-in default.
 */
#include "assistant/model/image_model.hpp"

#include "account/session.hpp"
#include "common/config_env.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <utility>

namespace tarvo::assistant {

std::string configured_image_model() {
  // ConfigEnv keeps only values that are valid UTF-8.
  if (auto configured = common::ConfigEnv::instance().get("TARVO_IMAGE_MODEL");
      configured && !common::trim_white_space(*configured).empty()) {
    return std::move(*configured);
  }
  return std::string(kDefaultImageModel);
}

tl::expected<ImageModelChoice, std::string> image_model_for_account() {
  // TRY returns the session's error text at once, so the model setting is read only after the
  // session is verified.
  account::VerifiedSession session = TRY(account::verified_session_client());
  return ImageModelChoice{std::move(session.base_url), std::move(session.token), configured_image_model()};
}

}  // namespace tarvo::assistant
