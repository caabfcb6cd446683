// The plan marker of update_plan; see update_plan_executor.hpp.

#include "assistant/chat/executors/update_plan_executor.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> run_update_plan(store::Connection&, const nlohmann::json& arguments) {
  const nlohmann::json* steps = array_argument(arguments, "steps");
  if (steps == nullptr) return tl::unexpected(std::string(kStepsArrayRequired));
  if (steps->empty()) return tl::unexpected(std::string(kStepsEmpty));
  return nlohmann::json{{"__plan", true}, {"status", "plan_updated"}, {"steps", *steps}};
}

}  // namespace tarvo::assistant
