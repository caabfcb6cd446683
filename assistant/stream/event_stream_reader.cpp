/*
 * Turns the body of a streamed response into JSON events, one for each call. A pass of
 * handle_model_response takes a queued event first, then makes a status check that is due, and
 * only then reads: body bytes go to the read buffer, from there to a line, and from the line to an
 * event. Everything a pass needs lies in the ModelResponseStream, so a wait can be broken off for
 * a status check and a later pass goes on with the half-read line. A broken body goes to recovery,
 * after which the loop starts over with the state recovery left.
 */
#include "assistant/stream/event_stream_reader.hpp"

#include "assistant/model/background_cancel.hpp"
#include "assistant/model/failure_codes.hpp"
#include "assistant/model/response_snapshot.hpp"
#include "assistant/stream/response_event_kind.hpp"
#include "assistant/stream/stream_recovery.hpp"
#include "common/json/json_member.hpp"
#include "documents/timing/task_timing.hpp"

#include <span>
#include <string_view>
#include <utility>

namespace tarvo::assistant {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A missing type (null) counts as not final, so such an event leaves the stream open.
bool is_final_type(const std::string* type) {
  return type && is_final_response_event(response_event_type_kind(*type));
}

// What reading one line gave.
enum class LineRead { kLine, kStatusCheckDue, kBroken };

// Uses up the read buffer before it asks the body for more, so bytes that follow a line stay there
// for the next call. `line` is set only with kLine and `broken` only with kBroken; the caller
// dereferences `broken` on that ground.
LineRead read_line(ModelResponseStream& stream, std::string& line, std::optional<ChatError>& broken) {
  for (;;) {
    if (stream.buffer_position < stream.buffer_end) {
      const std::string_view available(stream.buffer.data() + stream.buffer_position,
                                       stream.buffer_end - stream.buffer_position);
      std::size_t taken = 0;
      const auto took = stream.lines.take(available, taken);
      if (took == EventStreamLines::Take::kTooLong) {
        broken = stream_read_error(StreamIoError{std::string(kStreamLineTooLong)});
        return LineRead::kBroken;
      }
      // Counted even when no line is complete yet: the framing has taken these bytes, and offering
      // them again would double them in the line.
      stream.buffer_position += taken;
      if (took == EventStreamLines::Take::kLine) {
        line = stream.lines.release_line();
        return LineRead::kLine;
      }
      continue;
    }
    auto read = read_body_chunk(stream.body(), std::span<char>(stream.buffer));
    if (!read) {
      // The line read so far is kept for the next read.
      if (read.error().is_status_check_due()) return LineRead::kStatusCheckDue;
      // The break ends this body, so its half line must not run into the first bytes of a body
      // that replaces it.
      stream.lines.drop();
      broken = stream_read_error(read.error().io_error());
      return LineRead::kBroken;
    }
    if (*read == 0) {
      // The body's end ends the last line, also one begun before a status
      // check.
      if (stream.lines.has_line()) {
        line = stream.lines.release_line();
        return LineRead::kLine;
      }
      // A stream whose final event was handed out is not read again, so an end met here comes
      // before that event and counts as a break that recovery may mend.
      broken = ChatError(ChatError::BadJson{std::string(kStreamEndedEarly)});
      return LineRead::kBroken;
    }
    stream.buffer_position = 0;
    stream.buffer_end = *read;
  }
}

// kContinue means go on reading the body, also after a snapshot that could not be fetched;
// kRecovered means look at the stream's state again before any read.
enum class StatusCheck { kContinue, kRecovered };

// Needs `response_id` to be set; handle_model_response checks this first. A failed fetch is no
// error for the turn unless the turn was stopped, since the body may still deliver the events.
tl::expected<StatusCheck, ChatError> check_status(ModelResponseStream& stream) {
  const std::string id = *stream.response_id;
  auto stage = documents::task_timing_stage("http.check_response_status", {{"response_id", id}});
  auto snapshot = fetch_response_snapshot_blocking(stream.client, stream.url, stream.bearer_token, id);
  // Set after the fetch, whatever it gave, so a slow or failing backend is asked again one full
  // interval later and not on the very next pass.
  stream.next_status_check = Clock::now() + stream.status_check_interval;
  if (!snapshot) {
    stage.finish(chat_failure_code(snapshot.error()), json::object());
    if (stream.cancelled()) return tl::unexpected(ChatError(ChatError::Cancelled{}));
    return StatusCheck::kContinue;
  }
  const auto* status = common::json_string_member(*snapshot, "status");
  // `status` points into the snapshot, so it must be used before the snapshot is moved into the
  // recovery below.
  stage.finish("ok", {{"status", status ? json(*status) : json(nullptr)}});
  auto recovered = recover_response_snapshot(stream, std::move(*snapshot));
  if (!recovered) return tl::unexpected(recovered.error());
  return *recovered ? StatusCheck::kRecovered : StatusCheck::kContinue;
}

// Sequence, identity and final-event bookkeeping of an event taken from the
// body; false when the event repeats one already handed out.
tl::expected<bool, ChatError> take_event(ModelResponseStream& stream, const json& event) {
  // Comes first so that a repeated event changes nothing: it neither postpones the status check
  // nor touches the identity or the completed items.
  if (!take_sequence_number(stream.last_sequence_number, event)) return false;
  if (const json* response = common::json_member(event, "response")) {
    if (const auto* id = common::json_string_member(*response, "id")) {
      // One stream is one response: once "a" is known, an event naming "b" ends it with an error,
      // as mixing the two would give the turn a false answer.
      if (stream.response_id && *stream.response_id != *id) {
        return tl::unexpected(ChatError(ChatError::BadJson{std::string(kIdentityChangedOnReconnect)}));
      }
      if (!stream.response_id) {
        documents::task_timing_mark("http.response_identified", {{"response_id", *id}});
        stream.response_id = *id;
      }
      // Read only from an event that also names the id; a missing or non-boolean member keeps the
      // value the stream already has.
      if (const json* background = common::json_member(*response, "background");
          background && background->is_boolean()) {
        stream.background = background->get<bool>();
      }
    }
  }
  // Every new event restarts the quiet period. With the 15 s default, events at 0 s and 10 s move
  // the check to 25 s.
  stream.next_status_check = Clock::now() + stream.status_check_interval;
  const ResponseEventKind kind = response_event_kind(event);
  if (kind == ResponseEventKind::kOutputItemDone) {
    if (const json* item = common::json_member(event, "item")) {
      // The item's own id is preferred and `call_id` is the fallback; an item with neither is not
      // recorded.
      const auto* key = common::json_string_member(*item, "id");
      if (!key) key = common::json_string_member(*item, "call_id");
      if (key) stream.completed_item_keys.insert(*key);
    }
  }
  if (is_terminal_response_event(kind)) stream.finished = true;
  return true;
}

}  // namespace

// The members are initialised in the order they are declared: `client` is copied before `body` is
// moved away, and `last_sequence_number` and `background` look at the member `response_id`, which
// is already filled. A stream given an id therefore starts as a background one at sequence number
// 0, one without an id with no number at all.
ModelResponseStream::ModelResponseStream(ResponseBodyReader body, std::string url_, std::string bearer_token_,
                                         std::optional<std::string> idempotency_key_,
                                         std::optional<std::string> response_id_)
    : client(body.client),
      url(std::move(url_)),
      bearer_token(std::move(bearer_token_)),
      idempotency_key(std::move(idempotency_key_)),
      response_id(std::move(response_id_)),
      last_sequence_number(response_id ? std::optional<std::uint64_t>(0) : std::nullopt),
      next_status_check(Clock::now() + kStatusCheckInterval),
      background(response_id.has_value()),
      buffer(kStreamReadBufferSize),
      body_(std::move(body)) {}

// Must name each data member: one added to the class and forgotten here would silently restart at
// its default in the new stream.
ModelResponseStream::ModelResponseStream(ModelResponseStream&& other) noexcept
    : client(std::move(other.client)),
      url(std::move(other.url)),
      bearer_token(std::move(other.bearer_token)),
      pending_events(std::move(other.pending_events)),
      lines(std::move(other.lines)),
      idempotency_key(std::move(other.idempotency_key)),
      response_id(std::move(other.response_id)),
      last_sequence_number(other.last_sequence_number),
      status_check_interval(other.status_check_interval),
      next_status_check(other.next_status_check),
      completed_item_keys(std::move(other.completed_item_keys)),
      reconnect_count(other.reconnect_count),
      background(other.background),
      finished(other.finished),
      background_cancel_sent(other.background_cancel_sent),
      buffer(std::move(other.buffer)),
      buffer_position(other.buffer_position),
      buffer_end(other.buffer_end),
      body_(std::move(other.body_)) {
  // A moved-from optional still holds a value, so `response_id` alone would not keep the old
  // object's destructor from cancelling the response that now belongs to the new one.
  other.moved_from_ = true;
}

ModelResponseStream::~ModelResponseStream() {
  if (!moved_from_) cancel_background_response(*this);
}

// The reader has no move assignment, hence reset and emplace. The reset also ends the old body's
// stage before the new reader is put in place. Unread bytes of the old body are discarded with the
// buffer.
void ModelResponseStream::replace_body(ResponseBodyReader body) {
  body_.reset();
  body_.emplace(std::move(body));
  buffer.assign(kStreamReadBufferSize, 0);
  buffer_position = 0;
  buffer_end = 0;
}

tl::expected<std::optional<json>, ChatError> handle_model_response(ModelResponseStream& stream,
                                                                   const TurnEventSink& events) {
  for (;;) {
    // Looked at before the stop flag, so a stream that has finished reports its end even when the
    // turn is stopped afterwards.
    if (stream.finished) return std::nullopt;
    if (stream.cancelled()) return tl::unexpected(ChatError(ChatError::Cancelled{}));
    if (!stream.pending_events.empty()) {
      json event = std::move(stream.pending_events.front());
      stream.pending_events.pop_front();
      // Queued events do not pass through take_event, so the end of the stream has to be noted
      // here.
      stream.finished = is_final_type(common::json_string_member(event, "type"));
      return event;
    }
    const bool checks_status = stream.background && stream.response_id;
    if (checks_status && Clock::now() >= stream.next_status_check) {
      auto checked = check_status(stream);
      if (!checked) return tl::unexpected(checked.error());
      if (*checked == StatusCheck::kRecovered) continue;
    }
    // Set on each pass, because recovery may have swapped the body and each new event moves the
    // deadline. Without an identified background response there is nothing to check, and the wait
    // has no deadline.
    stream.body().status_check_deadline =
        checks_status ? std::optional<Clock::time_point>(stream.next_status_check) : std::nullopt;

    std::string line;
    std::optional<ChatError> broken;
    switch (read_line(stream, line, broken)) {
      case LineRead::kStatusCheckDue:
        // The deadline has passed by now, so the next pass makes the check at its top, unless the
        // turn was stopped.
        continue;
      case LineRead::kBroken: {
        auto recovered = recover_broken_stream(stream, std::move(*broken), events);
        if (!recovered) return tl::unexpected(recovered.error());
        continue;
      }
      case LineRead::kLine:
        break;
    }
    auto event = event_of_line(line);
    if (!event) continue;
    auto taken = take_event(stream, *event);
    if (!taken) return tl::unexpected(taken.error());
    if (!*taken) continue;
    return std::move(*event);
  }
}

void cancel_background_response(ModelResponseStream& stream) {
  if (!stream.background || stream.finished || !stream.response_id || stream.background_cancel_sent) return;
  // Set before the request is tried, so a URL that cannot be built or a failed post is not tried
  // again by the destructor.
  stream.background_cancel_sent = true;
  auto url = background_cancel_url(stream.url, *stream.response_id);
  if (!url) return;
  const auto result = post_background_cancel(stream.client, *url, stream.bearer_token);
  documents::task_timing_mark("http.background_cancel", {{"confirmed", result.confirmed()}});
}

}  // namespace tarvo::assistant
