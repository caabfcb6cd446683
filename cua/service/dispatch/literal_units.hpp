#pragma once

// The three literal-unit methods. This platform prepares no literal unit:
// each request is checked as the protocol requires and then refused, so no
// unit id is ever issued.

#include "cua/service/server/service_session.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::cua::service {

bool is_literal_unit_method(std::string_view method);

// Only the method's own keys, then each value's type, then the bounds.
tl::expected<void, std::string> check_literal_unit_params(std::string_view method, const nlohmann::json& params);

tl::expected<nlohmann::json, std::string> handle_literal_unit(ServiceSession& session, const AppRecord& app,
                                                              std::string_view method, const nlohmann::json& params);

}  // namespace tarvo::cua::service
