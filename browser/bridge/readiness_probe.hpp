#pragma once

// Before a chat turn hands work to the browser tool: can a browser be driven
// right now, and which one? Decided from the browser asked for, the
// extension instances that answer a ping and the system's default browser.
// A browser is never started here: one whose extension is not connected
// counts as not ready.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/browser_readiness.hpp"

#include <span>

namespace tarvo::browser {

inline constexpr std::string_view kReadinessSession = "readiness";

// `requested` none is auto. The failures: SelectionRequired,
// LaunchNotAuthorized (no extension instance of a browser in question
// answered), IdentityUnverified, ProtocolMismatch, BridgeNotConnected (out
// of time) and Cancelled.
tl::expected<BrowserKind, BrowserReadinessKind> browser_readiness_probe(
    std::optional<BrowserKind> requested, std::chrono::steady_clock::time_point deadline, const CancelProbe& cancelled);

// The browser among the connected ones that the request or the default
// decides, else the only one; SelectionRequired for several.
tl::expected<BrowserKind, BrowserReadinessKind> classify_readiness(std::optional<BrowserKind> requested,
                                                                   std::optional<BrowserKind> default_browser,
                                                                   std::span<const BrowserKind> connected);

}  // namespace tarvo::browser
