#include "assistant/chat/turn_loop/native_tool_calls.hpp"

#include "assistant/chat/executors/tool_executors.hpp"

namespace tarvo::assistant {
namespace {

tl::unexpected<std::string> not_available(std::string_view tool) {
  return tl::unexpected(std::string(kToolNotAvailablePrefix) + std::string(tool));
}

}  // namespace

tl::expected<nlohmann::json, std::string> run_apply_patch(store::Connection&, const nlohmann::json&) {
  return not_available("apply_patch");
}

tl::expected<nlohmann::json, std::string> run_generate_image(store::Connection&, const nlohmann::json&,
                                                             std::string_view, const ChatCancellation&,
                                                             std::string_view, std::string_view) {
  return not_available("generate_image");
}

}  // namespace tarvo::assistant
