#pragma once

// The gates a host request passes before it reaches the computer-use
// service: the application must not be forbidden, must have a canonical
// absolute path and must be approved by the user once per turn; input needs
// a fresh observation in this turn; and a destructive chord or action needs
// the user's confirmation first.

#include "cua/client/approvals/app_info.hpp"
#include "cua/client/turn/call_context.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kAppForbidden = "This application is forbidden for Computer Use";
inline constexpr std::string_view kAppPathNotAbsolute = "Native service did not resolve an absolute application path";
inline constexpr std::string_view kUserDeniedAccess = "User denied access to ";
inline constexpr std::string_view kUserDeclined = "User declined the action";
inline constexpr std::string_view kObserveBeforeActing =
    "Observe this app in the current turn before acting; previous-turn element IDs and coordinates are stale";
inline constexpr std::string_view kMayDeleteContent = "This action may delete content";

// Every method but listApps, resolveApp, presentApp, getAppState,
// expectAppState, verifyIndexedState, prepareLiteralUnit and
// cancelLiteralUnit.
bool is_cua_input_method(std::string_view method);

// The path when present and absolute as platform/files/paths judges it (it
// begins with "/"), holding no NUL.
tl::expected<std::string, std::string> require_absolute_app_path(const AppInfo& app);

std::optional<std::string> action_confirmation_reason(std::string_view method, const nlohmann::json& params);

// Refuses a forbidden application or one without an absolute path, then asks
// the user unless (id, path) was approved in this context. The canonical
// path on success.
tl::expected<std::string, std::string> approve_cua_app(CuaCallContext& context, const AppInfo& app);

// Asks the user when the method and params carry a confirmation reason,
// after sending the awaiting_confirmation event.
tl::expected<void, std::string> confirm_cua_action(CuaCallContext& context, std::string_view method,
                                                   const nlohmann::json& params, const AppInfo& app);

// After a service call with the method that was sent: presentApp forgets
// the path, getAppState keeps it only when ok, failed input forgets it.
void update_observed_apps(std::set<std::string>& observed_apps, const std::string& path, std::string_view method,
                          bool ok);

}  // namespace tarvo::cua_client
