/*
 * Answers one host request from a kernel by taking it through a fixed order of gates and then to
 * the service. Apart from listApps, a supported request names an app, which is resolved through
 * the service and approved anew; an input method also needs that app in observed_apps. The service
 * is started on first use and dropped when its connection ends, so the code after the main call
 * tests context.service as well as the result. The outcome goes into the ledger and observed_apps,
 * and the latter decides whether a later input is let through.
 */
#include "cua/client/kernel/kernel_requests.hpp"

#include "common/json/json_member.hpp"
#include "common/time/time.hpp"
#include "cua/client/approvals/action_gates.hpp"
#include "cua/client/approvals/app_info.hpp"
#include "cua/client/outcomes/target_checks.hpp"
#include "cua/client/service/service_launch.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

bool is_literal_method(std::string_view method) {
  return method == "prepareLiteralUnit" || method == "executeLiteralUnit" || method == "cancelLiteralUnit";
}

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  std::string text = common::format_rfc3339(now, common::exact_fraction(now));
  // Writes the UTC offset in digits: a time ending in 12:00:00Z ends in 12:00:00+00:00 instead.
  if (text.ends_with("Z")) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// The limit counts bytes, not characters, and is inclusive: with 1024, a string of 1024 bytes
// passes and one of 1025 does not.
bool bounded_string(const json& value, std::size_t limit, bool allow_empty) {
  if (!value.is_string()) return false;
  const std::size_t size = value.get_ref<const std::string&>().size();
  return size <= limit && (allow_empty || size > 0);
}

// Checks the selector first, then the expected values, then stray members, and returns the first
// failure. A selector {"role":"button"} with expected {"enabled":true} passes; {"enabled":"true"}
// is refused because the value must be a boolean. Selector strings may not be empty, while an
// expected name or value may be.
tl::expected<Expectation, std::string> parse_expectation(const json& params) {
  const json* selector = common::json_member(params, "selector");
  if (selector == nullptr || !selector->is_object()) return fail(kExpectSelectorObject);
  const auto selector_ok = selector->size() >= 1 && selector->size() <= 3 &&
                           std::all_of(selector->items().begin(), selector->items().end(), [](const auto& item) {
                             const std::string& key = item.key();
                             return (key == "name" || key == "role" || key == "automationId") &&
                                    bounded_string(item.value(), 1024, false);
                           });
  if (!selector_ok) return fail(kExpectSelectorFields);
  const json* expected = common::json_member(params, "expected");
  if (expected == nullptr || !expected->is_object()) return fail(kExpectExpectedFields);
  bool expected_ok = expected->size() >= 1 && expected->size() <= 3;
  for (const auto& [key, value] : expected->items()) {
    if (key == "name" || key == "value") {
      expected_ok = expected_ok && bounded_string(value, 4096, true);
    } else if (key == "enabled") {
      expected_ok = expected_ok && value.is_boolean();
    } else {
      expected_ok = false;
    }
  }
  if (!expected_ok) return fail(kExpectExactValues);
  if (has_member_besides_expect_keys(params)) return fail(kExpectExtraMemberMessage);
  return Expectation{*selector, *expected};
}

// Gives 0 for whatever does not fit an unsigned 32-bit integer: 1280 stays 1280, while -5,
// 4294967296, the float 1280.0 and a missing member all become 0.
std::uint32_t dimension(const json& result, std::string_view name) {
  const json* value = common::json_member(result, name);
  if (value == nullptr || !value->is_number_integer()) return 0;
  if (value->is_number_unsigned()) {
    const auto wide = value->get<std::uint64_t>();
    return wide > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(wide);
  }
  const auto wide = value->get<std::int64_t>();
  return wide < 0 || wide > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(wide);
}

// Resolution with its events (steps 4 to 8).
tl::expected<AppInfo, std::string> resolve(CuaCallContext& context, const std::string& requested) {
  const std::string description = "resolveApp · " + requested;
  if (auto sent = send_cua_task_event(context.host, CuaAction{"resolve_app", description, CuaActionPhase::started});
      !sent) {
    return tl::unexpected(std::move(sent).error());
  }
  CuaOutcome resolved = call_cua_service(context, "resolveApp", json{{"app", requested}});
  const CuaActionPhase phase = resolved ? CuaActionPhase::completed : CuaActionPhase::failed;
  // The closing event is sent for a failed resolution too, so the started event gets its
  // counterpart. If sending fails, that error is returned in place of the service's own.
  if (auto sent = send_cua_task_event(context.host, CuaAction{"resolve_app", description, phase}); !sent) {
    return tl::unexpected(std::move(sent).error());
  }
  if (!resolved) {
    if (auto sent = send_cua_task_event(context.host, CuaMessage{resolved.error()}); !sent) {
      return tl::unexpected(std::move(sent).error());
    }
    return tl::unexpected(std::move(resolved).error());
  }
  auto app = read_app_info(*resolved);
  if (!app) return tl::unexpected(std::string(kInvalidAppIdentity) + app.error().message());
  return std::move(*app);
}

}  // namespace

CuaOutcome call_cua_service(CuaCallContext& context, std::string_view method, const json& params) {
  if (context.stopped()) return fail(kCuaStopped);
  // The client is kept in the context for later requests. If the start fails, the context stays
  // without one and the next request tries again.
  if (!context.service) {
    auto client = spawn_cua_service(context.stop_flag, kCuaImageLongEdge);
    if (!client) return tl::unexpected(std::move(client).error());
    (*client)->turn_metadata = json{{"conversation", context.kernel_key}, {"startedAt", rfc3339_now()}};
    context.service = std::move(*client);
  }
  CuaOutcome result = send_cua_request(*context.service, method, params);
  CuaServiceClient& client = *context.service;
  // The result is returned even when the client is dropped here, so a caller can hold a successful
  // result while context.service is null. Emptying observed_apps means that input is refused until
  // an app is observed again over a new client.
  if (client.transport_closed() || client.closed() || client.cancelled()) {
    context.service.reset();
    context.observed_apps.clear();
    ExecutionLedger& ledger = context.ledger;
    ledger.stale_apps.insert(ledger.touched_apps.begin(), ledger.touched_apps.end());
    if (!ledger.stale_apps.empty()) ledger.review_delivered = false;
  }
  return result;
}

CuaOutcome handle_cua_kernel_request(CuaCallContext& context, std::string_view method, json params) {
  if (context.stopped()) return fail(kCuaStopped);
  // Answered before the app checks, since it needs neither an app nor an approval.
  if (method == "listApps") return call_cua_service(context, "listApps", params);
  if (std::find(kCuaHostMethods.begin(), kCuaHostMethods.end(), method) == kCuaHostMethods.end()) {
    return tl::unexpected(std::string(kUnsupportedMethod) + std::string(method));
  }
  const std::string* requested = common::json_string_member(params, "app");
  if (!params.is_object() || requested == nullptr) return fail(kMissingApp);
  const std::string requested_app = *requested;

  auto app = resolve(context, requested_app);
  if (!app) return tl::unexpected(std::move(app).error());
  auto approved = approve_cua_app(context, *app);
  if (!approved) return tl::unexpected(std::move(approved).error());
  const std::string path = std::move(*approved);
  // resolveApp ends here, after the approval, so its answer is given only for an approved app.
  if (method == "resolveApp") return app_info_to_json(*app);

  // The other methods must name the app exactly by its approved path: if that is /usr/bin/editor,
  // a request for "Editor" is refused even though it resolved to the same app.
  if (requested_app != path) return fail(kUseCanonicalPath);
  params["app"] = path;
  const bool input = is_cua_input_method(method);
  // Tested before the confirmation below, so no confirmation is sought for input to an app that
  // has not been observed.
  if (input && !context.observed_apps.contains(path)) return fail(kObserveBeforeActing);
  if (auto confirmed = confirm_cua_action(context, method, params, *app); !confirmed) {
    return tl::unexpected(std::move(confirmed).error());
  }
  std::optional<Expectation> expectation;
  // Parsed before the started event, so a malformed expectation causes neither that event nor a
  // state request.
  if (method == "expectAppState") {
    auto parsed = parse_expectation(params);
    if (!parsed) return tl::unexpected(std::move(parsed).error());
    expectation = std::move(*parsed);
  }

  const std::string description = std::string(method) + " · " + app->display_name;
  if (auto sent = send_cua_task_event(context.host, CuaAction{std::string(method), description, CuaActionPhase::started});
      !sent) {
    return tl::unexpected(std::move(sent).error());
  }
  // Kept only for the methods whose answer is checked against the request that led to it.
  const json kept = (method == "verifyIndexedState" || is_literal_method(method)) ? params : json();
  const std::string_view outgoing = method == "expectAppState" ? "getAppState" : method;
  // expectAppState is carried out as a getAppState with diffs turned off, and the expectation is
  // then evaluated here on the returned state.
  const json sent_params = method == "expectAppState" ? json{{"app", path}, {"disableDiff", true}} : params;
  // Recorded before the request goes out, so the ledger knows of the action even when the
  // connection ends during the call.
  if (input) record_action_requested(context.ledger, path);

  CuaOutcome result = call_cua_service(context, outgoing, sent_params);
  if (is_literal_method(method) && result) {
    auto receipt = validate_literal_receipt(method, kept, *result);
    // A lost service outranks a bad receipt: even a valid receipt becomes an error when the client
    // is gone.
    if (!context.service) {
      result = fail(kLiteralServiceUnavailable);
    } else if (!receipt) {
      result = tl::unexpected(std::move(receipt).error());
    }
  }
  const bool verified = cua_output_is_verified(result, method);
  if (input) record_action_outcome(context.ledger, path, method, verified);
  // Tests the outgoing name, so expectAppState counts as an observation too. A state that arrived
  // just as the service was lost is recorded as failed.
  if (outgoing == "getAppState") {
    if (!result || !context.service) {
      record_observation_failed(context.ledger, path);
    } else {
      record_observation_succeeded(context.ledger, path);
    }
  }
  update_observed_apps(context.observed_apps, path, outgoing, verified && context.service != nullptr);

  if (expectation && result) {
    json verification = evaluate_expectation(*expectation, *result, context.service != nullptr);
    record_verification(context.ledger, path, verification);
    // Any status but "passed", a missing one included, takes the app out of observed_apps, so the
    // next input to it is refused until it is observed again.
    if (verification.value("status", "") != "passed") context.observed_apps.erase(path);
    if (result->is_object()) (*result)["verification"] = std::move(verification);
  }
  if (method == "verifyIndexedState") {
    if (!result) {
      context.observed_apps.erase(path);
    } else if (auto checked = validate_indexed_verification(*result, kept, context.service != nullptr); !checked) {
      context.observed_apps.erase(path);
      result = tl::unexpected(std::move(checked).error());
    } else {
      record_verification(context.ledger, path, *checked);
      if (checked->value("status", "") != "passed") context.observed_apps.erase(path);
    }
  }

  // The result is tested again because the steps above may have replaced it with an error after
  // `verified` was computed.
  const bool closed_ok = verified && result && cua_verification_not_failed(*result);
  const CuaActionPhase phase = closed_ok ? CuaActionPhase::completed : CuaActionPhase::failed;
  if (auto sent = send_cua_task_event(context.host, CuaAction{std::string(method), description, phase}); !sent) {
    return tl::unexpected(std::move(sent).error());
  }
  // Tests the requested method, so the state fetched for expectAppState sends no screenshot event.
  if (method == "getAppState" && result) {
    const std::string* screenshot = common::json_string_member(*result, "screenshot_data_url");
    if (screenshot != nullptr && !screenshot->empty()) {
      CuaScreenshot event{*screenshot, dimension(*result, "width"), dimension(*result, "height")};
      if (auto sent = send_cua_task_event(context.host, event); !sent) return tl::unexpected(std::move(sent).error());
    }
  }
  return result;
}

}  // namespace tarvo::cua_client
