#pragma once

// The executor of update_plan: it runs nothing and stores nothing. It checks
// that the call carries a non-empty `steps` array and hands it back marked
// with `__plan`, which the turn turns into the chat-stream `plan` event the
// window draws.
//
//   {"steps": [{"step": "Read the report", "status": "in_progress"}]}
//     -> {"__plan": true, "status": "plan_updated", "steps": [...]}

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kStepsArrayRequired = "`steps` array required";
inline constexpr std::string_view kStepsEmpty = "`steps` is empty";

// The elements are handed back exactly as given; the tool's schema, checked
// before the call, describes their shape.
tl::expected<nlohmann::json, std::string> run_update_plan(store::Connection& connection,
                                                          const nlohmann::json& arguments);

}  // namespace tarvo::assistant
