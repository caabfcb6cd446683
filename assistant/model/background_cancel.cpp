/*
 * Handles the two ways a turn leaves a response that may run in background mode. CancelWatch::poll
 * answers, without blocking, whether a body wait has to end. background_cancel_url builds a cancel
 * address, and post_background_cancel sends one POST to the address it is given and sorts the
 * outcome into a result kind.
 */
#include "assistant/model/background_cancel.hpp"

#include "common/url/url.hpp"

#include <utility>

namespace tarvo::assistant {

std::optional<CancelWatchOutcome> CancelWatch::poll(std::chrono::steady_clock::time_point now) const {
  if (stop_.stop_requested()) return CancelWatchOutcome::kCancelled;
  // Reaching the deadline exactly counts as passed.
  if (deadline_ && now >= *deadline_) return CancelWatchOutcome::kDeadlinePassed;
  return std::nullopt;
}

CancelWatch cancel_watch_with_deadline(std::stop_token stop,
                                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  return CancelWatch(std::move(stop), deadline);
}

std::optional<std::string> background_cancel_url(std::string_view responses_url, std::string_view response_id) {
  if (response_id.empty()) return std::nullopt;
  auto url = common::Url::parse(responses_url);
  if (!url || url->has_opaque_path()) return std::nullopt;
  url->clear_query();
  // Without this step ".../responses/" would become ".../responses//id/cancel"; with it, both
  // spellings of the URL end in ".../responses/id/cancel".
  url->pop_empty_path_segment();
  // If either segment is refused the whole address is dropped, so a half-built one is never
  // returned.
  if (!url->push_path_segment(response_id) || !url->push_path_segment("cancel")) return std::nullopt;
  return url->serialize();
}

BackgroundCancelResult post_background_cancel(const ModelClient& client, std::string_view cancel_url,
                                              std::string_view token) {
  BackgroundCancelResult result;
  if (!client.http) {
    result.kind = BackgroundCancelResult::Kind::kTransportError;
    result.error = HttpClientError{.kind = HttpErrorKind::kBuild, .detail = "no HTTP client"};
    return result;
  }
  TransferRequest request{
      .method = "POST",
      .url = std::string(cancel_url),
      .headers = {{"X-Tarvo-Model-Protocol", "roles-v1"}, {"Authorization", "Bearer " + std::string(token)}},
      .body = std::nullopt,
      .total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kBackgroundCancelTimeout),
      .body_limit = std::nullopt,
  };
  auto transfer = client.http->start(std::move(request));
  if (!transfer) {
    result.kind = BackgroundCancelResult::Kind::kTransportError;
    result.error = transfer.error();
    return result;
  }
  // A token nobody can stop: the turn that sends this is usually stopped.
  auto head = transfer->wait_head(std::stop_token{});
  if (head) {
    result.kind = BackgroundCancelResult::Kind::kResponse;
    result.status = head->status;
    return result;
  }
  // The 2 s limit is the request's own total timeout, so running out of time arrives here as a
  // failure with `timeout` set. It falls through to kTimedOut; other failures are transport
  // errors.
  if (head.error().kind == WaitStop::Kind::kFailed && !head.error().error.timeout) {
    result.kind = BackgroundCancelResult::Kind::kTransportError;
    result.error = head.error().error;
    return result;
  }
  result.kind = BackgroundCancelResult::Kind::kTimedOut;
  return result;
}

}  // namespace tarvo::assistant
