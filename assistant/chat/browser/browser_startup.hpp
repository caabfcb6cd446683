#pragma once

// Before a browser turn offers its tools: a short readiness probe of the
// browser extension, and the notice the model gets when the extension is not
// connected and the turn goes on without the browser.
//
//   auto preflight = browser_preflight(route, turn);
//   if (!preflight) return tl::unexpected(preflight.error());   // stopped, or a named browser failed
//   if (!preflight->ready()) { drop_browser_tool(tools, false); input.push_back(browser_extension_missing_block()); }

#include "assistant/chat/browser/browser_readiness_probe.hpp"
#include "assistant/routing/capability_route.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "assistant/turn/chat_error.hpp"
#include "browser/bridge/browser_readiness.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <optional>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kBrowserPreflightStage = "browser.preflight";
inline constexpr std::chrono::seconds kBrowserPreflightDeadline{2};

inline constexpr std::string_view kBrowserExtensionMissingNotice =
    "The Tarvo browser extension (Chromium, Chrome or Edge) is not connected. browser is unavailable this turn: do not call it, "
    "enumerate old instances, retry connections, reinstall it, or replace browser control with shell/Computer Use. Ask "
    "the user to install/connect it in Settings → Connections (also available in onboarding). Public web_search and "
    "native file creation may still be used when available; do not claim those capabilities are unavailable. If the "
    "task specifically requires browser interaction, clearly report that portion is blocked until the user connects "
    "the extension.";

// What the preflight found when the turn may go on: the instance the turn's
// browser calls go to, or none when the turn goes on without the browser.
struct BrowserPreflight {
  std::optional<browser::BrowserInstanceState> instance_state;

  bool ready() const { return instance_state.has_value(); }
};

// Probes the route's browser (auto when it named none) without permission to
// launch it, for at most kBrowserPreflightDeadline, inside the timing stage
// "browser.preflight" {"provider", "launch_authorized": false}. Ready: the
// stage ends "ok". Any other failure than a stop ends it "blocked" with
// {"code": the failure's label}, and gives not ready, except for a route
// that named its browser and is not authoring a file, which fails with
// BrowserReadiness. A turn stopped before or during the probe fails with
// Cancelled.
tl::expected<BrowserPreflight, ChatError> browser_preflight(const ChatCapabilityRoute& route,
                                                            const ChatCancellation& turn,
                                                            const BrowserReadinessProbe& probe = browser_readiness_probe);

// {"role": "developer", "content": kBrowserExtensionMissingNotice}.
nlohmann::json browser_extension_missing_block();

}  // namespace tarvo::assistant
