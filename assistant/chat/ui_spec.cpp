#include "assistant/chat/ui_spec.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> compile_ui_spec(const nlohmann::json&) {
  return tl::unexpected(std::string(kRenderUiNotAvailable));
}

}  // namespace tarvo::assistant
