#include "assistant/chat/executors/render_ui_executor.hpp"

#include "assistant/answer/ui_spec.hpp"
#include "common/json/json_member.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> run_render_ui(store::Connection&, const nlohmann::json& arguments) {
  auto compiled = compile_ui_spec(arguments);
  if (!compiled) return tl::unexpected(std::move(compiled.error()));
  const nlohmann::json* summary = common::json_member(*compiled, "summary");
  return nlohmann::json{{"summary", summary != nullptr ? *summary : nlohmann::json(nullptr)}};
}

}  // namespace tarvo::assistant
