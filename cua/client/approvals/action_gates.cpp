/*
 * Decides whether a request may go ahead and keeps the record of which apps the user approved and
 * which were observed. Approval and confirmation both end in ask_host, which holds the host lock
 * while the user decides and turns a missing host, a poisoned lock or a stopped turn into an error
 * text. Approvals are remembered in the call context, while the set of observed apps belongs to
 * the caller, who updates it after the service has answered.
 */
#include "cua/client/approvals/action_gates.hpp"

#include "common/text/ascii.hpp"
#include "platform/files/paths.hpp"

#include <array>
#include <algorithm>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

// The exceptions are listed, so a name that is not here counts as input and gets the stricter
// handling.
constexpr std::array<std::string_view, 8> kNonInputMethods = {
    "listApps", "resolveApp", "presentApp", "getAppState", "expectAppState", "verifyIndexedState",
    "prepareLiteralUnit", "cancelLiteralUnit"};

// Runs `ask` on the locked host; the stop is read again once it returns.
template <class Ask>
tl::expected<bool, std::string> ask_host(CuaCallContext& context, Ask&& ask) {
  if (!context.host) return tl::unexpected(std::string(kHostUnavailable));
  bool decided = false;
  {
    auto guard = context.host->lock();
    // No guard means the lock is poisoned; a guard over a null pointer means the handle holds no
    // host.
    if (!guard || !**guard) {
      return tl::unexpected(std::string(!guard ? kHostLockPoisoned : kHostUnavailable));
    }
    decided = ask(*(**guard));
  }
  // A stop outranks either answer: a yes is dropped, and a no that came from the stop is not
  // reported as the user's refusal.
  if (context.stopped()) return tl::unexpected(std::string(kCuaStopped));
  return decided;
}

}  // namespace

bool is_cua_input_method(std::string_view method) {
  return std::find(kNonInputMethods.begin(), kNonInputMethods.end(), method) == kNonInputMethods.end();
}

tl::expected<std::string, std::string> require_absolute_app_path(const AppInfo& app) {
  if (!app.path || app.path->find('\0') != std::string::npos || !platform::is_absolute_path(*app.path)) {
    return tl::unexpected(std::string(kAppPathNotAbsolute));
  }
  return *app.path;
}

std::optional<std::string> action_confirmation_reason(std::string_view method, const json& params) {
  // Maps method names to the kinds input_action_from_params knows. Any other name passes through
  // unchanged, so "click" gives no action and "drag" gives one without risk.
  const std::string_view kind = method == "paste" || method == "typeText" ? "type_text"
                                : method == "pressKey"                    ? "press_key"
                                                                          : method;
  if (auto action = input_action_from_params(kind, params)) {
    if (auto reason = input_action_risk(*action)) return reason;
  }
  if (method == "performSecondaryAction" && params.is_object()) {
    const auto action = params.find("action");
    if (action != params.end() && action->is_string()) {
      const std::string lowered = common::ascii_lower(action->get_ref<const std::string&>());
      // Matches anywhere in the lowered name, so "Delete Row" needs confirmation.
      if (lowered.find("delete") != std::string::npos || lowered.find("remove") != std::string::npos) {
        return std::string(kMayDeleteContent);
      }
    }
  }
  return std::nullopt;
}

tl::expected<std::string, std::string> approve_cua_app(CuaCallContext& context, const AppInfo& app) {
  if (app.risk == AppRisk::kForbidden) return tl::unexpected(std::string(kAppForbidden));
  auto path = require_absolute_app_path(app);
  if (!path) return path;
  // The key is the pair, so the same id at another path is asked about again.
  if (context.approved_apps.contains({app.id, *path})) return path;
  auto approved = ask_host(context, [&](CuaAuthorizationHost& host) { return host.approve_app(app); });
  if (!approved) return tl::unexpected(std::move(approved).error());
  if (!*approved) return tl::unexpected(std::string(kUserDeniedAccess) + app.display_name);
  // A denial is not stored, so the next request for the app asks again.
  context.approved_apps.insert({app.id, *path});
  return path;
}

tl::expected<void, std::string> confirm_cua_action(CuaCallContext& context, std::string_view method,
                                                   const json& params, const AppInfo& app) {
  const auto reason = action_confirmation_reason(method, params);
  if (!reason) return {};
  const std::string description = std::string(method) + " in " + app.display_name;
  // Sent before the blocking question; if sending fails, the user is not asked and the action is
  // refused.
  if (auto sent = send_cua_task_event(context.host, CuaAwaitingConfirmation{description, *reason}); !sent) {
    return sent;
  }
  auto confirmed = ask_host(context, [&](CuaAuthorizationHost& host) { return host.confirm_action(method, *reason); });
  if (!confirmed) return tl::unexpected(std::move(confirmed).error());
  if (!*confirmed) return tl::unexpected(std::string(kUserDeclined));
  return {};
}

// Successful input leaves the path in the set, while a failed getAppState also drops an earlier
// observation.
void update_observed_apps(std::set<std::string>& observed_apps, const std::string& path, std::string_view method,
                          bool ok) {
  if (method == "presentApp") {
    observed_apps.erase(path);
  } else if (method == "getAppState") {
    if (ok) {
      observed_apps.insert(path);
    } else {
      observed_apps.erase(path);
    }
  } else if (!ok && is_cua_input_method(method)) {
    observed_apps.erase(path);
  }
}

}  // namespace tarvo::cua_client
