#pragma once

// The context every model request of one chat turn shares: the turn's HTTP
// client (its own transfer engine, driven by the turn's thread while it
// waits) and the turn's stop token. The turn builds it once, before its
// first model request, and drops it when the turn ends; copies share the
// one client and its pooled connections.

#include "assistant/http/turn_http_client.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace tarvo::assistant {

// What the turn engine gives as the read timeout.
inline constexpr std::chrono::seconds kTurnReadTimeout{900};
// The longest wait for a response head. The backend answers a streamed
// request's head as soon as it has taken the request, before the model
// works; one that stays silent this long has stalled, and the request is
// sent again under the same idempotency key (the backend's journal keeps it
// from running twice), within the model client's retries. The body keeps
// the read timeout, since a model may think for minutes between events.
inline constexpr std::chrono::seconds kResponseHeadTimeout{90};
// How long a head may take before the window is told the turn is waiting
// for the service rather than working.
inline constexpr std::chrono::seconds kServiceWaitNotice{3};

struct ModelClient {
  std::shared_ptr<TurnHttpClient> http;
  // Set once when the user stops the turn; only read here.
  std::stop_token cancellation;
  std::chrono::nanoseconds head_timeout = kResponseHeadTimeout;
  // Told true when a head has taken kServiceWaitNotice, false once it came
  // or the wait ended; none when nobody watches.
  std::function<void(bool waiting)> service_wait{};
};

// Builds the turn's client: TLS 1.3 only, no redirects, 60 s to connect and
// `read_timeout` for every wait on the server. A transfer engine that cannot
// be set up gives BadJson "network runtime: ..."; a client that cannot be
// built gives Network.
tl::expected<ModelClient, ChatError> open_model_http_client(std::stop_token cancellation,
                                                            std::chrono::nanoseconds read_timeout);

}  // namespace tarvo::assistant
