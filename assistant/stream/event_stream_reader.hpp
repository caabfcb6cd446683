#pragma once

// Reading a streamed model response one server-sent event at a time. Only
// "data:" lines count; keepalives, "[DONE]", lines that are not JSON and
// events a resumed stream repeats (by sequence number) are dropped, by the
// framing of event_stream_lines.hpp. The response's id is learnt from the
// first event that names it; a background response that stays quiet for
// 15 s has its status checked on the backend.
// A body that breaks or ends before the final event goes to the stream's
// recovery (resume or snapshot); the caller sees only events.
//
//   auto stream = new_response_stream_state(std::move(response), url, token);
//   for (;;) {
//     auto event = handle_model_response(stream, events);
//     if (!event) return event.error();
//     if (!*event) break;                 // the final event was handed out
//     act_on(**event);
//   }

#include "assistant/model/model_client.hpp"
#include "assistant/model/model_response.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/stream/event_stream_lines.hpp"
#include "assistant/stream/response_body_reader.hpp"
#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::size_t kStreamReadBufferSize = 8192;
inline constexpr std::chrono::seconds kStatusCheckInterval{15};
// Resumes of one stream over its whole life.
inline constexpr std::uint32_t kMaxStreamResumes = 3;

inline constexpr std::string_view kStreamEndedEarly =
    "response stream ended before response.completed; outcome incomplete";
inline constexpr std::string_view kIdentityChangedOnReconnect = "Response identity changed during reconnect";

// One streamed model response as the turn reads it. Dropping it cancels the
// response on the backend when it runs in background mode, is identified and
// has not finished.
class ModelResponseStream {
 public:
  ModelResponseStream(ResponseBodyReader body, std::string url, std::string bearer_token,
                      std::optional<std::string> idempotency_key, std::optional<std::string> response_id);
  ModelResponseStream(ModelResponseStream&& other) noexcept;
  ModelResponseStream& operator=(ModelResponseStream&&) = delete;
  ModelResponseStream(const ModelResponseStream&) = delete;
  ModelResponseStream& operator=(const ModelResponseStream&) = delete;
  ~ModelResponseStream();

  // Swaps in a new body (a resumed stream) with an empty read buffer; the
  // old body's stage ends as it is dropped.
  void replace_body(ResponseBodyReader body);
  ResponseBodyReader& body() { return *body_; }
  bool cancelled() const { return client.cancellation.stop_requested(); }

  ModelClient client;
  std::string url;
  std::string bearer_token;
  std::deque<nlohmann::json> pending_events;
  // The line read so far (kStreamLineLimit and the rest of the framing).
  EventStreamLines lines;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> response_id;
  std::optional<std::uint64_t> last_sequence_number;
  std::chrono::steady_clock::duration status_check_interval = kStatusCheckInterval;
  std::chrono::steady_clock::time_point next_status_check;
  std::set<std::string> completed_item_keys;
  std::uint32_t reconnect_count = 0;
  bool background = false;
  bool finished = false;
  // The cancel request goes out at most once per stream.
  bool background_cancel_sent = false;

  // The read buffer: bytes of the last body read not yet taken.
  std::vector<char> buffer;
  std::size_t buffer_position = 0;
  std::size_t buffer_end = 0;

 private:
  std::optional<ResponseBodyReader> body_;
  bool moved_from_ = false;
};

// The next event, std::nullopt once the final event was handed out, or the
// error that ends the response for the turn. `events` receives the
// `connection` events of a recovery.
tl::expected<std::optional<nlohmann::json>, ChatError> handle_model_response(ModelResponseStream& stream,
                                                                             const TurnEventSink& events);

// Sends the cancel request of an unfinished, identified background response
// (at most 2 s) and records "http.background_cancel" {"confirmed"}; nothing
// for any other stream.
void cancel_background_response(ModelResponseStream& stream);

}  // namespace tarvo::assistant
