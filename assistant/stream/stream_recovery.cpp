/*
 * Turns a broken response stream back into one that can be read on, or gives the error for the
 * turn. recover_broken_stream first makes sure the stream has a response id, then picks one of two
 * paths. A background stream with a sequence number reconnects and swaps in a new body; any other
 * stream polls the response's snapshot. Both paths use recover_response_snapshot, which queues the
 * events not yet handed out on pending_events. All state lives in ModelResponseStream, so its
 * reconnect count carries over from one break to the next.
 */
#include "assistant/stream/stream_recovery.hpp"

#include "account/http_transport.hpp"
#include "assistant/model/failure_codes.hpp"
#include "assistant/model/request_recovery.hpp"
#include "assistant/model/response_snapshot.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/stream/response_body_reader.hpp"
#include "assistant/stream/stream_resume.hpp"
#include "common/json/json_member.hpp"
#include "common/try.hpp"
#include "documents/timing/task_timing.hpp"

#include <utility>

namespace tarvo::assistant {
namespace {

using json = nlohmann::json;
using Delay = std::optional<std::chrono::nanoseconds>;

// The views returned point at string literals, not into the snapshot, so they stay valid after the
// snapshot is moved. An absent or unlisted status gives nullopt, which callers treat as not ended
// yet.
std::optional<std::string_view> terminal_type(const json& snapshot) {
  const auto* status = common::json_string_member(snapshot, "status");
  if (!status) return std::nullopt;
  if (*status == "completed") return "response.completed";
  if (*status == "incomplete") return "response.incomplete";
  if (*status == "failed" || *status == "cancelled") return "response.failed";
  return std::nullopt;
}

void emit(const TurnEventSink& events, std::uint32_t attempt) {
  if (!events) return;
  events(connection_event(false, attempt));
}

// One snapshot fetch; true when it queued the rest of the response. A fetch
// that fails is no error here: the caller tries again or moves on.
tl::expected<bool, ChatError> try_snapshot(ModelResponseStream& stream) {
  // Dereferences response_id, so the stream must have one by now; recover_broken_stream returns
  // earlier when it has none. The only error that leaves here is a snapshot of another response.
  auto snapshot = fetch_response_snapshot_blocking(stream.client, stream.url, stream.bearer_token, *stream.response_id);
  if (!snapshot) return false;
  return recover_response_snapshot(stream, std::move(*snapshot));
}

// The first `limit` characters (code points) of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls just before a lead byte.
    // With limit 2, "aéb" is the bytes 61 C3 A9 62: the count reaches 2 at C3, A9 is skipped, and
    // 62 ends the text after three bytes, "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) return text.substr(0, i);
    ++characters;
  }
  return text;
}

// Decides whether a failed resume request is tried again. A kBuild failure, or an error that is
// not a network one, ends the resume loop at once.
bool is_resumable_network_error(const ChatError& error) {
  const auto* network = error.get_if<ChatError::Network>();
  return network && network->error.kind != HttpErrorKind::kBuild;
}

tl::expected<void, ChatError> recover_by_snapshot(ModelResponseStream& stream, ChatError error,
                                                  const TurnEventSink& events) {
  for (std::uint32_t attempt = 1; attempt <= kRecoveryAttempts; ++attempt) {
    // A wait that fails ends the recovery with its own error, not with the one that broke the
    // stream.
    TRY(wait_before_reconnect(stream.client, attempt, "response_snapshot", std::nullopt, events));
    auto recovered = try_snapshot(stream);
    if (!recovered) return tl::unexpected(recovered.error());
    if (*recovered) {
      emit(events, attempt);
      break;
    }
  }
  // Success is judged by the queue rather than by the loop, so events that were already pending
  // also count as something to read on.
  if (stream.pending_events.empty()) return tl::unexpected(std::move(error));
  return {};
}

// Needs both response_id and last_sequence_number, which it dereferences; recover_broken_stream
// checks them before the call.
tl::expected<void, ChatError> resume(ModelResponseStream& stream, ChatError error, const TurnEventSink& events) {
  const auto* network = error.get_if<ChatError::Network>();
  // After a timeout or an earlier resume the response may have ended meanwhile, so its snapshot is
  // tried before another connection. A first break of another kind goes straight to the resume.
  if ((network && network->error.timeout) || stream.reconnect_count > 0) {
    auto recovered = try_snapshot(stream);
    if (!recovered) return tl::unexpected(recovered.error());
    if (*recovered) {
      if (stream.reconnect_count > 0) emit(events, stream.reconnect_count);
      return {};
    }
  }
  ChatError current = std::move(error);
  Delay retry_delay;
  for (;;) {
    // The count is kept in the stream, so resumes spent on an earlier break use up the same limit.
    // The error returned is the latest one, not necessarily the one passed in.
    if (stream.reconnect_count >= kMaxStreamResumes) return tl::unexpected(std::move(current));
    stream.reconnect_count += 1;
    TRY(wait_before_reconnect(stream.client, stream.reconnect_count, "stream", retry_delay, events));
    auto resumed = resume_model_stream_blocking(stream.client, stream.url, stream.bearer_token, *stream.response_id,
                                                *stream.last_sequence_number);
    if (!resumed) {
      if (!is_resumable_network_error(resumed.error())) return tl::unexpected(resumed.error());
      current = resumed.error();
      // A delay asked for by an earlier reply must not govern the wait after a request that got no
      // reply.
      retry_delay.reset();
      continue;
    }
    const std::uint16_t status = resumed->response.status;
    if (status >= 200 && status <= 299) {
      stream.replace_body(ResponseBodyReader(std::move(*resumed)));
      emit(events, stream.reconnect_count);
      return {};
    }
    // The headers have to be read before the next line moves the whole reply into the body reader.
    retry_delay = stream_retry_after_delay(resumed->response.headers);
    auto body = read_response_body_text(ResponseBodyReader(std::move(*resumed)));
    if (!body) return tl::unexpected(body.error());
    // The snapshot is tried before the status is judged, so even a refusal that would not be
    // retried can end in success when the response is already over.
    auto recovered = try_snapshot(stream);
    if (!recovered) return tl::unexpected(recovered.error());
    if (*recovered) {
      emit(events, stream.reconnect_count);
      return {};
    }
    current = ChatError::Http{status, first_characters(*body, kResumeErrorBodyChars)};
    // The usage limit check reads the full body, since the text kept in the error may have been
    // cut short.
    if (!account::is_retryable_http_status(status) || is_usage_limit_error_body(*body)) return tl::unexpected(std::move(current));
  }
}

}  // namespace

ModelResponseStream new_response_stream_state(ModelResponse response, std::string_view url,
                                              std::string_view bearer_token) {
  // Both are taken out before the call below, because the order in which arguments are evaluated
  // is unspecified and one of them moves the whole response.
  auto idempotency_key = std::move(response.idempotency_key);
  auto response_id = std::move(response.response_id);
  return ModelResponseStream(ResponseBodyReader(std::move(response)), std::string(url), std::string(bearer_token),
                             std::move(idempotency_key), std::move(response_id));
}

tl::expected<bool, ChatError> recover_response_snapshot(ModelResponseStream& stream, json snapshot) {
  const auto* id = common::json_string_member(snapshot, "id");
  // A snapshot without an id matches only a stream that has no id either.
  const bool same = id ? stream.response_id && *stream.response_id == *id : !stream.response_id;
  if (!same) return tl::unexpected(ChatError(ChatError::BadJson{std::string(kIdentityChangedInSnapshot)}));
  const auto terminal = terminal_type(snapshot);
  if (!terminal) return false;

  std::size_t missing = 0;
  // Only a completed response has its output items replayed; the other endings queue just the
  // final event.
  if (*terminal == "response.completed") {
    auto output = snapshot.find("output");
    if (output != snapshot.end() && output->is_array()) {
      for (const auto& item : *output) {
        const auto* key = common::json_string_member(item, "id");
        if (!key) key = common::json_string_member(item, "call_id");
        // An item with neither "id" nor "call_id" cannot be matched and is queued regardless. With
        // "a" in completed_item_keys and output items "a" and "b", only "b" is queued and missing
        // becomes 1.
        if (key && stream.completed_item_keys.contains(*key)) continue;
        stream.pending_events.push_back(
            {{"type", "response.output_item.done"}, {"item", item}, {"recovered_from_snapshot", true}});
        ++missing;
      }
    }
  }
  // Comes last so that readers see the items before the final event, and because it moves the
  // snapshot that the loop above reads.
  stream.pending_events.push_back(
      {{"type", *terminal}, {"response", std::move(snapshot)}, {"recovered_from_snapshot", true}});
  documents::task_timing_mark("http.snapshot_recovered", {{"terminal", *terminal}, {"missing_output_items", missing}});
  return true;
}

void response_has_compaction_item(bool& compacted, const json* response) {
  const json* output = common::json_member(response, "output");
  // Cleared before the shape checks, so each early return leaves false rather than the caller's
  // old value.
  compacted = false;
  if (output == nullptr || !output->is_array()) return;
  for (const auto& item : *output) {
    const auto* type = common::json_string_member(item, "type");
    if (type != nullptr && *type == "compaction") {
      compacted = true;
      return;
    }
  }
}

tl::expected<void, ChatError> recover_broken_stream(ModelResponseStream& stream, ChatError error,
                                                    const TurnEventSink& events) {
  if (stream.cancelled()) return tl::unexpected(ChatError(ChatError::Cancelled{}));
  // Without a response id, the idempotency key is the only way here to find the response.
  if (!stream.response_id && stream.idempotency_key) {
    for (std::uint32_t attempt = 1; attempt <= kRecoveryAttempts; ++attempt) {
      TRY(wait_before_reconnect(stream.client, attempt, "original_request", std::nullopt, events));
      auto found =
          recover_model_request_blocking(stream.client, stream.url, stream.bearer_token, *stream.idempotency_key);
      // A failed lookup and one that finds nothing are treated alike: both go on to the next
      // attempt.
      if (found && *found) {
        stream.response_id = std::move(**found);
        break;
      }
    }
  }
  if (!stream.response_id) return tl::unexpected(std::move(error));
  // Resuming needs a position to continue from, so a background stream that has no sequence number
  // yet uses the snapshot instead.
  if (stream.background && stream.last_sequence_number) return resume(stream, std::move(error), events);
  return recover_by_snapshot(stream, std::move(error), events);
}

}  // namespace tarvo::assistant
