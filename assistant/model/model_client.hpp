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

// What the turn engine gives as the read timeout. It bounds the wait for a
// response head as it bounds each wait for more of the body: a service that
// takes long to answer (a model that works before its first event) is
// waited for until the user stops the turn or the read timeout ends it.
inline constexpr std::chrono::seconds kTurnReadTimeout{900};
// How long a head may take before the window is told the turn is waiting
// for the service rather than working.
inline constexpr std::chrono::seconds kServiceWaitNotice{3};

struct ModelClient {
  std::shared_ptr<TurnHttpClient> http;
  // Set once when the user stops the turn; only read here.
  std::stop_token cancellation;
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
