#pragma once

// The blocking reader of a model response body. The turn's thread reads the
// body chunk by chunk; each wait drives the turn's HTTP client until the next
// chunk arrives, the turn is stopped (looked at at least every 25 ms), or the
// status-check deadline of a quiet background response passes. The reader
// keeps the body's network statistics and ends the body's timing stage
// ("http.response_body" or "http.resumed_body") when it is dropped.
//
// Also here, the clean-up of a stopped turn's computer-use kernel.
//
//   ResponseBodyReader reader(std::move(response));
//   char buffer[8192];
//   auto read = read_body_chunk(reader, buffer);   // 0 = end of body
//   auto text = read_response_body_text(std::move(reader));

#include "assistant/model/failure_codes.hpp"
#include "assistant/model/model_client.hpp"
#include "assistant/model/model_exchange.hpp"
#include "assistant/model/model_response.hpp"
#include "assistant/turn/chat_error.hpp"
#include "cua/client/turn/call_context.hpp"
#include "documents/timing/task_timing.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Longest body read_response_body_text reads: the bodies it reads are error
// answers, and a server that sends an endless one must not fill memory.
inline constexpr std::size_t kBodyTextLimit = std::size_t{1} << 20;
// Follows the text of a body that was longer than kBodyTextLimit.
inline constexpr std::string_view kBodyCutMark = "\n[cut: the body is longer than 1048576 bytes]";

// The read error that tells the event stream to check the response's status.
inline constexpr std::string_view kStatusCheckDue = "background response status check due";

// Why a read gave no bytes.
struct BodyReadError {
  enum class Kind {
    kTimedOut,  // the status-check deadline passed; the reader stays usable
    kFailed,    // see `error`, or `text` when there is no ChatError
  };
  Kind kind = Kind::kFailed;
  std::string text;
  std::optional<ChatError> error;  // the Network or Cancelled error a wait ended with

  static BodyReadError failed(ChatError error);
  static BodyReadError failed(std::string text);
  static BodyReadError timed_out() { return {Kind::kTimedOut, std::string(kStatusCheckDue), std::nullopt}; }
  bool is_status_check_due() const { return kind == Kind::kTimedOut && text == kStatusCheckDue; }
  // As stream_read_error takes it.
  StreamIoError io_error() const { return {text, error}; }
};


class ResponseBodyReader {
 public:
  explicit ResponseBodyReader(ModelResponse response);
  ResponseBodyReader(ResponseBodyReader&& other) noexcept = default;
  ResponseBodyReader& operator=(ResponseBodyReader&&) = delete;
  ResponseBodyReader(const ResponseBodyReader&) = delete;
  ResponseBodyReader& operator=(const ResponseBodyReader&) = delete;
  // Ends the body stage (finish_response_body_stage).
  ~ResponseBodyReader();

  OpenResponse response;
  ModelClient client;
  std::string chunk;
  std::size_t position = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t chunks = 0;
  std::uint64_t network_wait_us = 0;
  std::uint64_t max_chunk_wait_us = 0;
  bool transport_eof = false;
  bool read_failed = false;
  std::optional<std::chrono::steady_clock::time_point> status_check_deadline;
  documents::StageGuard body_stage;

  bool cancelled() const { return client.cancellation.stop_requested(); }
};

// Copies the next bytes of the body into `destination`; 0 means the end of
// the body (or an empty destination).
tl::expected<std::size_t, BodyReadError> read_body_chunk(ResponseBodyReader& reader, std::span<char> destination);

// The whole rest of the body as UTF-8 text. A body longer than
// kBodyTextLimit is read no further: its first kBodyTextLimit bytes (less the
// end of a character they split) are followed by kBodyCutMark. A stopped turn
// gives Cancelled whatever the read did; other failures give
// stream_read_error.
tl::expected<std::string, ChatError> read_response_body_text(ResponseBodyReader reader);

// Ends the body stage with "cancelled", "read_error" or "ok" and the
// statistics; only the first call records anything.
void finish_response_body_stage(ResponseBodyReader& reader);

// Runs when the turn drops its computer-use call context: a stopped turn
// gives up its conversation's kernel (removed from the process-wide registry
// and stopped unless a call still holds it); a turn that ended otherwise
// leaves it registered for the conversation's next turn. Never creates the
// registry.
void release_cua_kernel_on_cancel(const cua_client::CuaCallContext& context);

}  // namespace tarvo::assistant
