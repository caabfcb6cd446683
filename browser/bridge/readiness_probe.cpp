/*
 * Settles the wanted browser from the request or else the saved preference, then tries Chrome and
 * Edge in turn and collects those that connect. classify_readiness chooses only when at least one
 * did; otherwise a failure noted on the way is the answer. Cancellation and the deadline are
 * checked before each attempt and again after the loop, so they win over a connection already
 * found.
 */
#include "browser/bridge/readiness_probe.hpp"

#include "browser/bridge/browser_discovery.hpp"

#include <algorithm>

namespace tarvo::browser {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

tl::expected<BrowserKind, BrowserReadinessKind> classify_readiness(std::optional<BrowserKind> requested,
                                                                   std::optional<BrowserKind> default_browser,
                                                                   std::span<const BrowserKind> connected) {
  // Not looked up in connected: the probe's loop tries only the requested browser, so a non-empty
  // list there already means this one.
  if (requested) return *requested;
  if (default_browser) return *default_browser;
  if (connected.size() == 1) return connected.front();
  return tl::unexpected(BrowserReadinessKind::SelectionRequired);
}

tl::expected<BrowserKind, BrowserReadinessKind> browser_readiness_probe(std::optional<BrowserKind> requested,
                                                                        Clock::time_point deadline,
                                                                        const CancelProbe& cancelled) {
  if (!requested) {
    const std::string preferred = read_preferred_browser();
    // Any other text, "auto" included, leaves the request empty and both browsers are tried.
    if (preferred == "chrome") requested = BrowserKind::chrome;
    if (preferred == "edge") requested = BrowserKind::edge;
  }
  std::optional<BrowserKind> default_browser = detect_default_browser();
  const SessionContext session{std::string(kReadinessSession)};

  std::vector<BrowserKind> connected;
  std::optional<BrowserReadinessKind> noted;
  for (const BrowserKind kind : {BrowserKind::chrome, BrowserKind::edge}) {
    if (requested && *requested != kind) continue;
    if (cancelled()) return tl::unexpected(BrowserReadinessKind::Cancelled);
    if (Clock::now() >= deadline) return tl::unexpected(BrowserReadinessKind::BridgeNotConnected);
    // With 300 ms left before the deadline, the attempt gets 300 ms, not 700.
    switch (select_browser_connection(session, kind, std::min(Clock::now() + 700ms, deadline), cancelled)) {
      case ConnectionOutcome::Connected:
        connected.push_back(kind);
        break;
      case ConnectionOutcome::ProtocolMismatch:
        noted = BrowserReadinessKind::ProtocolMismatch;
        break;
      case ConnectionOutcome::IdentityUnverified:
        // A protocol mismatch outranks this in either order: it overwrites this note and is not
        // overwritten by it.
        if (!noted) noted = BrowserReadinessKind::IdentityUnverified;
        break;
      case ConnectionOutcome::NoConnection:
        break;
    }
  }
  if (cancelled()) return tl::unexpected(BrowserReadinessKind::Cancelled);
  if (Clock::now() >= deadline) return tl::unexpected(BrowserReadinessKind::BridgeNotConnected);
  if (!connected.empty()) {
    // A default that did not connect must not be chosen: with Chrome as default and only Edge
    // connected, the reset lets Edge win as the only one.
    if (default_browser && std::find(connected.begin(), connected.end(), *default_browser) == connected.end()) {
      default_browser.reset();
    }
    return classify_readiness(requested, default_browser, connected);
  }
  return tl::unexpected(noted.value_or(BrowserReadinessKind::LaunchNotAuthorized));
}

}  // namespace tarvo::browser
