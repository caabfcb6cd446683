/*
 * Handles a chat turn's stream events one at a time: each is classified, delivered to the chat's
 * windows, and only then acted on. Delivery comes first because the timing marks depend on its
 * result, while the history notice and the observer run whether or not it succeeded. The running
 * totals and the first-text flag live in the sink, so direct dispatch calls and calls through
 * event_sink() add to the same figures.
 */
#include "desktop/chat/chat_stream_sink.hpp"

#include "assistant/chat/turn_loop/turn_events.hpp"
#include "desktop/windows/events.hpp"
#include "documents/timing/task_timing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

namespace tarvo::desktop {

using assistant::ChatStreamKind;
using nlohmann::json;

namespace {

constexpr std::string_view kFirstTextDispatched = "ui.first_text_dispatched";
constexpr std::string_view kDoneDispatched = "ui.done_dispatched";

// An empty delta does not count as text, so {"delta": ""} leaves the first-text mark for a later
// event. The is_string test must precede get_ref, which throws on any other type.
bool has_text_delta(const json& event) {
  const auto found = event.find("delta");
  return found != event.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

json member_or_null(const json& event, std::string_view name) {
  const auto found = event.find(name);
  return found == event.end() ? json() : *found;
}

}  // namespace

// nlohmann::json keeps object keys sorted, so the output order does not follow the order written
// here.
json dispatch_totals_json(const DispatchTotals& totals) {
  return {{"count", totals.count}, {"total_us", totals.total_us}, {"max_us", totals.max_us}, {"errors", totals.errors}};
}

ChatStreamSink::ChatStreamSink(std::optional<std::string> stream_id, platform::Shell& shell, std::string origin_label,
                               BrowserActivityObserver& observer)
    : stream_id_(std::move(stream_id)), shell_(shell), origin_label_(std::move(origin_label)), observer_(observer) {}

void ChatStreamSink::dispatch(json event) {
  const auto started = std::chrono::steady_clock::now();
  const auto kind = assistant::chat_stream_kind(event);

  // The stream id goes into a copy, so the marks and the observer below still see the event as the
  // producer built it.
  nlohmann::ordered_json payload(event);
  if (stream_id_) payload["stream_id"] = *stream_id_;
  const bool delivered = emit_chat_stream_event(shell_, origin_label_, payload).has_value();
  if (!delivered) ++totals_.errors;

  // The flag is set only after a successful delivery; if the first text fails to arrive, the next
  // delivered non-empty delta takes the mark.
  if (delivered && kind == ChatStreamKind::text_delta && !first_text_dispatched_ && has_text_delta(event)) {
    first_text_dispatched_ = true;
    documents::task_timing_mark(kFirstTextDispatched, json::object());
  }
  if (delivered && kind == ChatStreamKind::done) {
    documents::task_timing_mark(kDoneDispatched, {{"message_id", member_or_null(event, "message_id")}});
  }

  if (kind == ChatStreamKind::user_message || kind == ChatStreamKind::turn_failed) {
    (void)emit_history_changed(shell_, {.conversation_id = event.value("conversation_id", std::int64_t{0}),
                                        .origin = origin_label_});
  }

  // Runs inside the timed span, so the observer's work counts in the event's duration, as the
  // history notice does.
  observer_.observe(event);

  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The cast drops fractions: 1,999 ns adds 1 microsecond, and anything under 1,000 ns adds 0
  // while still raising count.
  const std::uint64_t elapsed_us =
      elapsed.count() > 0
          ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count())
          : 0;
  ++totals_.count;
  totals_.total_us += elapsed_us;
  totals_.max_us = std::max(totals_.max_us, elapsed_us);
}

assistant::TurnEventSink ChatStreamSink::event_sink() {
  return [this](json event) { dispatch(std::move(event)); };
}

}  // namespace tarvo::desktop
