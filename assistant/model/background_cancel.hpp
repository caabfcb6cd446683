#pragma once

// Two waits of the model client around a response that may run in the
// backend's background mode: the watch that ends a body wait when the turn
// is stopped or a status check falls due, and the request that asks the
// backend to cancel a background response the turn no longer reads.

#include "assistant/http/http_client_error.hpp"
#include "assistant/model/model_client.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::chrono::seconds kBackgroundCancelTimeout{2};

enum class CancelWatchOutcome {
  kCancelled,       // the turn's stop was seen
  kDeadlinePassed,  // the optional deadline passed first
};

// Polled by the body wait at each wake-up. The stop wins over a deadline
// that has also passed; without a deadline only a stop ends the watch.
class CancelWatch {
 public:
  CancelWatch(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline)
      : stop_(std::move(stop)), deadline_(deadline) {}

  std::optional<CancelWatchOutcome> poll(std::chrono::steady_clock::time_point now) const;
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }

 private:
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

CancelWatch cancel_watch_with_deadline(std::stop_token stop,
                                       std::optional<std::chrono::steady_clock::time_point> deadline);

// The cancel address of a response: the responses URL without its query and
// one trailing "/", then the id as one percent-encoded segment, then
// "cancel". Nothing for a URL that does not parse or cannot take segments,
// and for an id that cannot stay one segment ("", ".", ".."), so the
// bearer-carrying POST never lands on another path.
std::optional<std::string> background_cancel_url(std::string_view responses_url, std::string_view response_id);

struct BackgroundCancelResult {
  enum class Kind {
    kResponse,        // a head arrived: `status`
    kTransportError,  // `error`
    kTimedOut,        // no head within 2 s
  };
  Kind kind = Kind::kTimedOut;
  std::uint16_t status = 0;
  HttpClientError error{};

  // A 2xx head within the time limit.
  bool confirmed() const { return kind == Kind::kResponse && status >= 200 && status <= 299; }
};

// POSTs to `cancel_url` with "X-Tarvo-Model-Protocol: roles-v1" and the
// bearer token, no body, and waits at most 2 s for the head; the body is
// never read. The turn's stop does not end it: a stopped turn is exactly
// when the cancel is sent.
BackgroundCancelResult post_background_cancel(const ModelClient& client, std::string_view cancel_url,
                                              std::string_view token);

}  // namespace tarvo::assistant
