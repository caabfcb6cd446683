#pragma once

// The exchanges a chat turn has with the model endpoints of the managed
// backend. Each runs on the turn's ModelClient, driven by the calling thread,
// and looks at the turn's stop token before anything is sent and at least
// every 25 ms while it waits, so a stop ends it even while the server is
// silent. None of them judges a model error in a successful answer, retries,
// or writes the task-timing log: their callers do.
//
//   await_model_headers    the signed Responses POST, up to its response head
//   open_resumed_stream    the GET that resumes an event stream, up to its head
//   fetch_response_object  the GET of a whole response object (JSON)
//   lookup_request_by_key  the GET of what became of an Idempotency-Key
//   wait_for_cancel_flag   the next chunk of a body that is already open

#include "account/http_transport.hpp"
#include "assistant/http/turn_http_client.hpp"
#include "assistant/model/model_client.hpp"
#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// The whole-exchange limit of the two fetches.
inline constexpr std::chrono::seconds kModelFetchTimeout{60};
// Largest by-key record read.
inline constexpr std::size_t kRequestRecordLimit = 65'536;
// Longest upstream response id taken from a by-key record, in bytes.
inline constexpr std::size_t kUpstreamResponseIdLimit = 200;

inline constexpr std::string_view kRecoveryMetadataTooLarge = "Request recovery metadata exceeds budget";
inline constexpr std::string_view kInvalidRecoveryMetadata = "Invalid request recovery metadata";

// A response whose head has arrived and whose body is still to be read; it
// owns its connection until it is dropped.
struct OpenResponse {
  std::uint16_t status = 0;
  account::HttpHeaders headers;
  Transfer body;
};

// Sends a request that is already finished (every header set, signed) and
// waits for the head of its answer, of any status.
tl::expected<OpenResponse, ChatError> await_model_headers(const ModelClient& client, account::HttpRequest request);

// GET `url` as an event stream (X-Tarvo-Model-Protocol, the bearer token,
// Accept "text/event-stream") up to the head of its answer, of any status.
tl::expected<OpenResponse, ChatError> open_resumed_stream(const ModelClient& client, std::string_view url,
                                                          std::string_view token);

// GET `url` as JSON within 60 s and read the whole answer (at most the
// managed body cap, 72 MiB). A 2xx answer gives its JSON value; another
// status gives the error its body describes (ContextLimit or Api). A body
// that is not JSON gives Network of the decoding kind, whatever the status.
tl::expected<nlohmann::json, ChatError> fetch_response_object(const ModelClient& client, std::string_view url,
                                                              std::string_view token);

// GET the by-key record at `url` within 60 s. A non-2xx answer gives no
// identifier (its body is not read); a record whose `stored` is true and
// whose `upstream_response_id` is a string of 1 to 200 bytes gives that id.
// A body over 65,536 bytes, or one that is not JSON, is BadJson.
tl::expected<std::optional<std::string>, ChatError> lookup_request_by_key(const ModelClient& client,
                                                                          std::string_view url,
                                                                          std::string_view token);

struct BodyRead {
  enum class Kind {
    kChunk,     // `bytes` holds the next chunk of the body
    kEnd,       // the body ended normally
    kDeadline,  // the caller's deadline passed before a chunk arrived
  };
  Kind kind = Kind::kEnd;
  std::string bytes;
};

// Waits for the next chunk of an open body; ends with Cancelled as soon as
// the stop token is seen set and with Network when the body cannot be read.
tl::expected<BodyRead, ChatError> wait_for_cancel_flag(
    const ModelClient& client, Transfer& body,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace tarvo::assistant
