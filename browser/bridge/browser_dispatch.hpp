#pragma once

// The request layer of the browser bridge: which connected browser instance
// answers a method, one request to one host with its identity checked and
// its secret read, the merged answer of control methods across instances,
// and the browser tool's actions mapped to methods.

#include "browser/bridge/browser_error.hpp"
#include "browser/bridge/browser_executable.hpp"
#include "browser/bridge/call_limits.hpp"
#include "browser/bridge/host_records.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::browser {

// The browser session a caller's work runs under: "default" for commands
// and status, "readiness" for the readiness probe, the chat turn's owner key
// for chat turns. Copied into every request's params.
struct SessionContext {
  std::string session_id;
};

using CancelProbe = std::function<bool()>;
inline bool never_cancelled() { return false; }

enum class ConnectionOutcome { Connected, NoConnection, ProtocolMismatch, IdentityUnverified };

// The endpoints whose protocol is the current one, by instance id.
std::vector<Endpoint> list_live_endpoints();

// A connection to the address succeeds, or its host is busy.
bool probe_endpoint_pipe(const std::string& address);

// "browser_instance" on `value`, its "tab" and each of its "tabs"; the "id"
// of a "chrome" object becomes "<instance>/<id>" when it is a text.
void stamp_browser_instance(nlohmann::json& value, std::string_view instance_id);

struct KnownInstance;

// One request to one host: identity verified from the process tree, the
// secret read, the answer's id and the host's survival checked. With
// `learned`, a host that answered is described there for later requests.
tl::expected<nlohmann::json, BrowserError> send_endpoint_request(std::string_view session_id, const Endpoint& endpoint,
                                                                 std::string_view method, nlohmann::json params,
                                                                 std::chrono::steady_clock::time_point deadline,
                                                                 const CancelProbe& cancelled,
                                                                 KnownInstance* learned = nullptr);

// The general dispatcher: control methods to every matching instance,
// everything else to exactly one.
tl::expected<nlohmann::json, BrowserError> browser_request(const SessionContext& session, std::string_view method,
                                                           nlohmann::json params, const CancelProbe& cancelled);

// Is a verified instance of `wanted` (none: any) answering the current
// protocol? Never fails.
ConnectionOutcome select_browser_connection(const SessionContext& session, std::optional<BrowserKind> wanted,
                                            std::chrono::steady_clock::time_point deadline,
                                            const CancelProbe& cancelled);

// "browser.hello" with every live instance; the answers, each with its
// "browser_instance" and "browser".
std::vector<nlohmann::json> hello_all_browsers(const SessionContext& session);

// Language ("en", "zh"), theme ("dark", "system", "light") and palette to
// every live instance.
tl::expected<nlohmann::json, BrowserError> send_browser_preferences(const SessionContext& session,
                                                                    std::string_view language, std::string_view theme,
                                                                    nlohmann::json palette);

// One action of the browser tool: mapped to its method, its address checked,
// sent. A failure the extension reports comes back as the result.
tl::expected<nlohmann::json, BrowserError> browser_navigate_request(const SessionContext& session,
                                                                    std::string_view action, nlohmann::json arguments,
                                                                    const CancelProbe& cancelled);

// The method of a browser tool action.
std::string browser_action_method(std::string_view action);

// Budget of a dispatched request in milliseconds, from "timeout_ms".
std::int64_t request_budget_ms(const nlohmann::json& params);

// Refusals of the two address checks, none when the address passes.
std::optional<BrowserError> check_navigation_url(const nlohmann::json& arguments);
std::optional<BrowserError> check_download_url(const nlohmann::json& arguments);

}  // namespace tarvo::browser
