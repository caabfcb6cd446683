/*
 * Translates the turn's provider into the bridge's terms, asks the bridge which browser is ready,
 * and translates the answer back, passing a failure kind through unchanged.
 */
#include "assistant/chat/browser/browser_readiness_probe.hpp"

#include "browser/bridge/readiness_probe.hpp"

namespace tarvo::assistant {

tl::expected<browser::BrowserInstanceState, browser::BrowserReadinessKind> browser_readiness_probe(
    BrowserProvider provider, bool /*launch_authorized*/, std::chrono::steady_clock::time_point deadline,
    const ChatCancellation& turn) {
  // Stays empty for kAuto, so no particular browser is asked for.
  std::optional<browser::BrowserKind> requested;
  if (provider == BrowserProvider::kChrome) requested = browser::BrowserKind::chrome;
  if (provider == BrowserProvider::kEdge) requested = browser::BrowserKind::edge;
  // The lambda asks `turn` afresh at each call, so a stop that comes while the probe runs can be
  // seen.
  auto ready = browser::browser_readiness_probe(requested, deadline, [&turn] { return turn.is_cancelled(); });
  if (!ready) return tl::unexpected(ready.error());
  return *ready == browser::BrowserKind::chrome ? browser::BrowserInstanceState::Chrome
                                                : browser::BrowserInstanceState::Edge;
}

}  // namespace tarvo::assistant
