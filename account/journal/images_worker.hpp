#pragma once

// The worker that carries out one Images API request (an image generation or
// edit) on a thread of its own. It sends the finished, signed request,
// records in the paid-request journal what the answer's status says about
// the charge (before it reads the body, so even an answer whose body then
// fails leaves its mark), reads the body under a 72 MiB cap and hands exactly
// one result to the caller through a one-slot channel. The caller may stop
// waiting; the worker still finishes and still records the outcome.
//
//   auto [reply, results] = common::bounded_channel<ImagesResult>(1);
//   std::thread([job = ImagesRequestJob{request, client, ticket, reply}]() mutable {
//     record_model_request_outcome(std::move(job));
//   }).detach();
//   auto result = results.recv_for(deadline);

#include "account/http_transport.hpp"
#include "account/journal/journal_store.hpp"
#include "common/concurrency/channel.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kImagesRequestFailed = "request failed, try again...";
inline constexpr std::string_view kImagesResponseTooLarge = "Images API response exceeded the supported payload size";
inline constexpr std::string_view kImagesResponseIncomplete = "Images API response ended before its body was complete";

// Largest Images API answer held in memory: 72 MiB.
inline constexpr std::size_t kImagesResponseLimit = 75'497'472;

// The parsed answer of a successful request, or the text for the user.
using ImagesResult = tl::expected<nlohmann::json, std::string>;

// The blocking client the image tools build for one request: the time limit
// of the whole exchange, and of the connection (none: the transport's own).
struct ImagesHttpClient {
  std::chrono::milliseconds timeout;
  std::optional<std::chrono::milliseconds> connect_timeout{};
};

struct ImagesRequestJob {
  // Finished and signed, to /images/generations or /images/edits.
  HttpRequest request;
  std::shared_ptr<const ImagesHttpClient> client;
  // The claim on the journal row of this request; null when the request is
  // not journaled.
  std::shared_ptr<const JournalTicket> ticket;
  // Room for one message; the worker never waits on it.
  common::Sender<ImagesResult> reply;
};

// The journal state an answer's status stands for: 401 and 402 were refused
// before any paid work; a transient failure (408, 429, 500, 502, 503, 504)
// is "blocked" when the backend gave it a request id (it may have been
// charged) and "retryable" when not; any 2xx is "response_received"; every
// other status is "blocked".
std::string_view images_journal_state(long status, bool has_request_id);

// Runs the job to completion on the calling thread. Its only outputs are the
// journal update and the one message on the reply channel.
void record_model_request_outcome(ImagesRequestJob job);

}  // namespace tarvo::account
