#pragma once

// The service's `paste` method: the request's text and format word read as
// the method's parameters say, and the clipboard transaction run against
// this session's own steps for the request's application (its bound
// instance, its observed window, the key path that presses "ctrl+v").

#include "cua/service/paste/paste_session.hpp"
#include "cua/service/server/service_session.hpp"
#include "cua/protocol/app_record.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::cua::service {

// The steps of `session` for `app`; both must outlive the value.
PasteSession paste_session_for(ServiceSession& session, const AppRecord& app);

// The window half of the paste target check, with the clipboard in hand:
// the foreground window is the approved one of the application's process,
// unmoved since the observation.
PasteCheck check_paste_target_window(ServiceSession& session, const AppRecord& app);

// Null when the content was pasted; the error text otherwise.
tl::expected<nlohmann::json, std::string> paste_for_request(ServiceSession& session, const AppRecord& app,
                                                            const nlohmann::json& params);

}  // namespace tarvo::cua::service
