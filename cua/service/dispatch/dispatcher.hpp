#pragma once

// One request after the envelope checks, to one outcome: a result value or
// the text the client receives. The deadline and the locked desktop are
// checked first, the application named by `app` is resolved against its
// canonical path, and a method that fails resets that application's
// observation. Every call, its outcome final, goes to the session's action
// history when it has one.

#include "cua/protocol/request.hpp"
#include "cua/service/server/service_session.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::cua::service {

inline constexpr std::string_view kDeadlineBeforeDispatch = "native CUA request deadline exceeded before dispatch";
inline constexpr std::string_view kDeadlineAfterDispatch =
    "native CUA deadline exceeded; action delivery may have occurred";
inline constexpr std::string_view kSessionLocked = "native CUA paused: login session is locked";

tl::expected<nlohmann::json, std::string> dispatch_request(ServiceSession& session, const Request& request,
                                                           bool session_locked);

// The record for the application text with `path` replaced by its canonical
// form; with `require_canonical` the text must already be that form.
tl::expected<AppRecord, std::string> resolve_approved_app(ServiceSession& session, std::string_view app_text,
                                                          bool require_canonical);


}  // namespace tarvo::cua::service
