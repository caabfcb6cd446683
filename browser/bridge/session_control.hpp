#pragma once

// Methods that act on every matching browser instance rather than one:
// "browser.cancel", "browser.list_tabs", "browser.stop_session",
// "browser.suspend_session" and "browser.set_preferences". Each matching
// instance is asked in turn and the answers merged; when one did not
// confirm, the answer says so and never claims success.

#include "browser/bridge/browser_dispatch.hpp"

namespace tarvo::browser {

// Whether `method` is one of the five.
bool is_control_method(std::string_view method);

tl::expected<nlohmann::json, BrowserError> control_browser_session(const std::vector<Endpoint>& live,
                                                                   const std::optional<std::string>& selector,
                                                                   std::optional<BrowserKind> provider,
                                                                   std::string_view method, const nlohmann::json& params,
                                                                   const SessionContext& session,
                                                                   const CancelProbe& cancelled);

// One control request: 3 seconds for a listing, 2 for anything else.
tl::expected<nlohmann::json, BrowserError> send_control_request(const SessionContext& session,
                                                                const CancelProbe& cancelled, const Endpoint& endpoint,
                                                                std::string_view method, nlohmann::json params);

}  // namespace tarvo::browser
