#pragma once

// getAppState: one observation of an approved application, end to end. The
// application is brought to the front, its window walked under the budget
// (settling after an action), captured, checked and scaled for the model;
// the text, the control list and a fresh token are made, and all of it is
// kept in the session for the requests that follow. Real user input during
// the observation voids it.

#include "cua/protocol/app_record.hpp"
#include "cua/protocol/errors.hpp"
#include "cua/service/server/service_session.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::cua::service {

// The "getAppState" answer object.
tl::expected<nlohmann::json, CuaError> get_app_state(ServiceSession& session, const AppRecord& app, bool disable_diff);

// A random version-4 UUID, 36 lower-case characters.
std::string new_observation_token();

// SipHash-1-3 (zero keys) of the window handle, the image length and bytes.
std::uint64_t observation_revision(std::uint64_t window, const std::vector<std::uint8_t>& png);

// "data:image/png;base64,…"
std::string png_data_url(const std::vector<std::uint8_t>& png);

}  // namespace tarvo::cua::service
