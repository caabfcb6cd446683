#pragma once

// The browser bridge's readiness probe, as a chat turn asks it before its
// browser work: is the extension of the wanted browser connected, and which
// instance will the turn's calls go to. The bridge that answers it is not
// part of this build yet, so the probe always reports
// BridgeNotConnected (Cancelled once the turn is stopped); callers take the
// probe as a parameter so that tests can play the bridge.

#include "assistant/routing/browser_surface.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "browser/bridge/browser_readiness.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <functional>

namespace tarvo::assistant {

// Answers by `deadline`: the ready instance, or why none is ready;
// Cancelled when the turn's flag is set. `launch_authorized` lets the bridge
// start the browser itself.
using BrowserReadinessProbe = std::function<tl::expected<browser::BrowserInstanceState, browser::BrowserReadinessKind>(
    BrowserProvider provider, bool launch_authorized, std::chrono::steady_clock::time_point deadline,
    const ChatCancellation& turn)>;

// The probe of this build: Cancelled for a stopped turn, else
// BridgeNotConnected at once.
tl::expected<browser::BrowserInstanceState, browser::BrowserReadinessKind> browser_readiness_probe(
    BrowserProvider provider, bool launch_authorized, std::chrono::steady_clock::time_point deadline,
    const ChatCancellation& turn);

}  // namespace tarvo::assistant
