/*
 * Sends one control method to every live endpoint that passes the selector and provider filters,
 * one after another, and folds the answers into a single JSON object. A failing instance does not
 * stop the round, but it turns the whole result into an error that still carries the answers
 * gathered. Only cancellation ends the round early. Suspending has a fallback for extensions that
 * do not know the method: their held tabs are listed and released one at a time.
 */
#include "browser/bridge/session_control.hpp"

#include "browser/bridge/host_client.hpp"

#include <array>

namespace tarvo::browser {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLegacySuspendMarker = "unknown browser method browser.suspend_session";

// These codes end up in the "failures" list. Kinds without a case of their own become
// "unconfirmed"; cancellation does not get here, since the caller returns it first.
std::string_view failure_class(BrowserError::Kind kind) {
  switch (kind) {
    case BrowserError::Kind::extension_unavailable:
      return "unavailable";
    case BrowserError::Kind::timeout:
      return "timeout";
    case BrowserError::Kind::remote_data:
      return "remote_error";
    default:
      return "unconfirmed";
  }
}

// Matches only an error answer from the extension whose text contains the marker, so a timeout or
// a lost connection does not set off the tab-by-tab release.
bool is_legacy_suspend_failure(const BrowserError& error) {
  if (error.kind() != BrowserError::Kind::remote_data || !error.data().is_object()) return false;
  const auto found = error.data().find("error");
  return found != error.data().end() && found->is_string() &&
         found->get_ref<const std::string&>().find(kLegacySuspendMarker) != std::string::npos;
}

// An extension that predates "browser.suspend_session": every tab the
// automation holds is released one by one.
tl::expected<nlohmann::json, BrowserError> legacy_release(const SessionContext& session, const CancelProbe& cancelled,
                                                          const Endpoint& target) {
  auto listing = send_control_request(session, cancelled, target, "browser.list_tabs", nlohmann::json::object());
  if (!listing) return listing;
  if (!listing->is_object() || !(*listing)["tabs"].is_array()) {
    return tl::unexpected(BrowserError::protocol("Missing browser tab list during debugger cleanup"));
  }
  std::int64_t released = 0;
  for (const auto& tab : (*listing)["tabs"]) {
    if (!tab.is_object()) continue;
    const auto control = tab.find("control");
    // Tabs under any other control value are left alone, and a missing id matters only for a held
    // tab.
    if (control == tab.end() || !control->is_string() || (*control != "borrowed" && *control != "agent")) continue;
    const auto id = tab.find("id");
    if (id == tab.end() || !id->is_string()) {
      return tl::unexpected(BrowserError::protocol("Missing owned tab ID during debugger cleanup"));
    }
    // Each tab gets its own 2 seconds, so five held tabs may take 3 + 5 × 2 = 13 seconds with the
    // listing, on top of the refused suspend request.
    auto done = send_endpoint_request(session.session_id, target, "browser.release_tab", {{"tab_id", *id}},
                                      Clock::now() + 2s, cancelled);
    // Stops at the first failure; tabs released before it stay released, and their count is not
    // reported.
    if (!done) return done;
    ++released;
  }
  return nlohmann::json{{"suspended", true}, {"released_legacy_tabs", released}, {"requires_reclaim", true}};
}

}  // namespace

bool is_control_method(std::string_view method) {
  static constexpr std::array<std::string_view, 5> kControl = {"browser.cancel", "browser.list_tabs",
                                                                "browser.stop_session", "browser.suspend_session",
                                                                "browser.set_preferences"};
  for (const auto name : kControl) {
    if (name == method) return true;
  }
  return false;
}

tl::expected<nlohmann::json, BrowserError> send_control_request(const SessionContext& session,
                                                                const CancelProbe& cancelled, const Endpoint& endpoint,
                                                                std::string_view method, nlohmann::json params) {
  // The deadline starts anew with each call, so the time for a whole round grows with the number
  // of instances.
  const auto deadline = Clock::now() + (method == "browser.list_tabs" ? 3s : 2s);
  return send_endpoint_request(session.session_id, endpoint, method, std::move(params), deadline, cancelled);
}

tl::expected<nlohmann::json, BrowserError> control_browser_session(const std::vector<Endpoint>& live,
                                                                   const std::optional<std::string>& selector,
                                                                   std::optional<BrowserKind> provider,
                                                                   std::string_view method, const nlohmann::json& params,
                                                                   const SessionContext& session,
                                                                   const CancelProbe& cancelled) {
  // Pointers into live, which must stay unchanged until the round is over.
  std::vector<const Endpoint*> targets;
  for (const auto& endpoint : live) {
    if (selector && endpoint.instance_id != *selector) continue;
    // An endpoint whose browser is unknown does not match a named provider.
    if (provider && endpoint.browser != provider) continue;
    targets.push_back(&endpoint);
  }
  // A listing with no target is not a failure: it goes on and yields empty "tabs" with "targeted"
  // 0.
  if (targets.empty() && method != "browser.list_tabs") {
    return tl::unexpected(BrowserError::remote_data({
        {"error", "No matching connected browser was available; no control request was sent."},
        {"code", "browser_control_no_target"},
        {"targeted", 0},
        {"complete", 0},
        {"stopped", false},
        {"retryable", false},
    }));
  }

  auto answers = nlohmann::json::array();
  auto answering = nlohmann::json::array();
  auto tabs = nlohmann::json::array();
  auto failures = nlohmann::json::array();
  for (const Endpoint* target : targets) {
    tl::expected<nlohmann::json, BrowserError> outcome;
    // The given params are not used here; suspending sends an empty object.
    if (method == "browser.suspend_session") {
      outcome = send_endpoint_request(session.session_id, *target, method, nlohmann::json::object(),
                                      Clock::now() + 2s, cancelled);
      // The fallback's result replaces the refusal, so a failure while releasing tabs is what gets
      // recorded below.
      if (!outcome && is_legacy_suspend_failure(outcome.error())) outcome = legacy_release(session, cancelled, *target);
    } else {
      outcome = send_control_request(session, cancelled, *target, method, params);
    }
    if (!outcome) {
      // Answers already gathered are dropped here, though those instances have acted on the
      // request.
      if (outcome.error().kind() == BrowserError::Kind::cancelled) return tl::unexpected(outcome.error());
      failures.push_back({{"browser_instance", target->instance_id}, {"code", failure_class(outcome.error().kind())}});
      continue;
    }
    nlohmann::json answer = std::move(*outcome);
    // Both stamps come before the tabs are copied out, so whatever they add to a tab is in the
    // merged list too.
    stamp_browser_instance(answer, target->instance_id);
    std::optional<std::string_view> browser;
    if (target->browser) browser = browser_text_name(*target->browser);
    stamp_browser_identity(answer, browser);
    answering.push_back({{"browser_instance", target->instance_id}});
    if (answer.is_object()) {
      if (const auto found = answer.find("tabs"); found != answer.end() && found->is_array()) {
        for (const auto& tab : *found) tabs.push_back(tab);
      }
    }
    answers.push_back(std::move(answer));
  }

  const auto targeted = static_cast<std::int64_t>(targets.size());
  // With three targets and one timeout, this reports "targeted" 3, "complete" 2 and one failure
  // with code "timeout". The size is read before answers is moved, as the braces are evaluated in
  // order.
  if (!failures.empty()) {
    return tl::unexpected(BrowserError::remote_data({
        {"error",
         "Some browser control requests were not confirmed. Completed requests may already have taken effect; do not "
         "replay them automatically."},
        {"code", "browser_control_incomplete"},
        {"targeted", targeted},
        {"complete", static_cast<std::int64_t>(answers.size())},
        {"instances", std::move(answers)},
        {"failures", std::move(failures)},
        {"stopped", false},
        {"retryable", false},
    }));
  }
  // No failure means every target answered, so "complete" equals "targeted".
  nlohmann::json merged{{"instances", std::move(answers)}, {"targeted", targeted}, {"complete", targeted}};
  if (method == "browser.cancel") merged["cancelled"] = true;
  if (method == "browser.stop_session") merged["stopped"] = true;
  if (method == "browser.suspend_session") merged["suspended"] = true;
  if (method == "browser.set_preferences") merged["applied"] = true;
  if (method == "browser.list_tabs") {
    merged["tabs"] = std::move(tabs);
    // Replaces the full answers stored above with bare instance ids, since the tabs already stand
    // in one list: two instances with 2 and 3 tabs give five tabs and two ids.
    merged["instances"] = std::move(answering);
  }
  return merged;
}

}  // namespace tarvo::browser
