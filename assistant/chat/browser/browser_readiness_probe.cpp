#include "assistant/chat/browser/browser_readiness_probe.hpp"

namespace tarvo::assistant {

tl::expected<browser::BrowserInstanceState, browser::BrowserReadinessKind> browser_readiness_probe(
    BrowserProvider, bool, std::chrono::steady_clock::time_point, const ChatCancellation& turn) {
  if (turn.is_cancelled()) return tl::unexpected(browser::BrowserReadinessKind::Cancelled);
  return tl::unexpected(browser::BrowserReadinessKind::BridgeNotConnected);
}

}  // namespace tarvo::assistant
