#pragma once

// Getting the whole response after its event stream broke: learn the
// response's id from the request journal when the stream broke before naming
// it, then resume a background response's stream after the last sequence
// number handed out (at most three resumes per stream), or rebuild the
// missing events of any other response from its snapshot (the response
// object as the backend holds it).

#include "assistant/model/model_response.hpp"
#include "assistant/stream/event_stream_reader.hpp"
#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kIdentityChangedInSnapshot = "Response identity changed during snapshot recovery";
// Journal lookups and snapshot attempts per break.
inline constexpr std::uint32_t kRecoveryAttempts = 3;
// Characters of a refused resume's body kept in its Http error.
inline constexpr std::size_t kResumeErrorBodyChars = 800;

// The stream of a 2xx response to a request sent to `url` with `bearer_token`.
ModelResponseStream new_response_stream_state(ModelResponse response, std::string_view url,
                                              std::string_view bearer_token);

// Queues the events the stream missed when `snapshot` shows the response
// ended: for "completed" one "response.output_item.done" per output item not
// yet handed out, then the final event ("response.completed",
// "response.incomplete", or "response.failed" for "failed" and "cancelled"),
// each marked "recovered_from_snapshot", and records "http.snapshot_recovered".
// True when something was queued; false (nothing changed) for a response
// still running. A snapshot of another response is BadJson
// kIdentityChangedInSnapshot and changes nothing.
tl::expected<bool, ChatError> recover_response_snapshot(ModelResponseStream& stream, nlohmann::json snapshot);

// Sets `compacted` to whether the "response" member of a
// "response.completed" event (null when the event has none) lists an output
// item of type "compaction"; any other shape clears it.
void response_has_compaction_item(bool& compacted, const nlohmann::json* response);

// Entered with the error `error` that broke the stream. Success means the
// stream can be read on (events queued, a resumed body, or both); otherwise
// the error for the turn. Every wait is wait_before_reconnect, which
// announces it on `events`.
tl::expected<void, ChatError> recover_broken_stream(ModelResponseStream& stream, ChatError error,
                                                    const TurnEventSink& events);

}  // namespace tarvo::assistant
