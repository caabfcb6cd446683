#pragma once

// The browser bridge's readiness probe, as a chat turn asks it before its
// browser work: is the extension of the wanted browser connected, and which
// instance will the turn's calls go to. Callers take the probe as a
// parameter so that tests can play the bridge.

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

// The bridge's probe: the browser whose extension answers, or why none
// does (LaunchNotAuthorized when no extension of a browser in question is
// connected); Cancelled for a stopped turn. The browser is never started.
tl::expected<browser::BrowserInstanceState, browser::BrowserReadinessKind> browser_readiness_probe(
    BrowserProvider provider, bool launch_authorized, std::chrono::steady_clock::time_point deadline,
    const ChatCancellation& turn);

}  // namespace tarvo::assistant
