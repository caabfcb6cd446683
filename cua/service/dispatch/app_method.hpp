#pragma once

// The methods that run against one resolved application: each method's
// parameters are checked, then its operation runs.

#include "cua/service/server/service_session.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::cua::service {

tl::expected<nlohmann::json, std::string> handle_app_method(ServiceSession& session, const AppRecord& app,
                                                            std::string_view method, const nlohmann::json& params);

}  // namespace tarvo::cua::service
