#pragma once

// The one sink through which every chat stream event of a turn passes, on
// the turn's thread, one at a time: it stamps the turn's stream id, delivers
// the event as "tarvo://chat-stream" to the windows of the label that started
// the chat, records the first delivered text and the delivered "done" in the
// turn's timing log, tells every window that the history changed after
// "user_message" and "turn_failed", lets the browser activity observer react
// and keeps what the deliveries cost. A failed delivery is never reported to
// the producer; it only counts in `errors`.
//
//   BrowserActivityObserver observer(shell, text, session, spotlight);
//   ChatStreamSink sink(request.stream_id, shell, request.origin_label, observer);
//   sink.dispatch(assistant::user_message_event(conversation_id, message_id));
//   run_chat_turn(..., sink.event_sink());
//   task_timing_mark("ui.event_dispatch_totals", dispatch_totals_json(sink.totals()));

#include "assistant/model/responses_call.hpp"
#include "desktop/chat/browser_activity.hpp"
#include "platform/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::desktop {

struct DispatchTotals {
  // Events whose delivery to the window failed.
  std::uint64_t errors = 0;
  // Events dispatched, delivered or not.
  std::uint64_t count = 0;
  // Sum and longest of the dispatch durations, in microseconds.
  std::uint64_t total_us = 0;
  std::uint64_t max_us = 0;
};

// {"count", "errors", "max_us", "total_us"}
nlohmann::json dispatch_totals_json(const DispatchTotals& totals);

class ChatStreamSink {
 public:
  // All four outlive the sink.
  ChatStreamSink(std::optional<std::string> stream_id, platform::Shell& shell, std::string origin_label,
                 BrowserActivityObserver& observer);

  ChatStreamSink(const ChatStreamSink&) = delete;
  ChatStreamSink& operator=(const ChatStreamSink&) = delete;

  // Delivers one event (a JSON object tagged by "kind") before it returns.
  // Lets through only the observer's failure to start its preview worker.
  void dispatch(nlohmann::json event);

  // A turn driver's event sink that dispatches here; valid while the sink is.
  assistant::TurnEventSink event_sink();

  const DispatchTotals& totals() const { return totals_; }

 private:
  std::optional<std::string> stream_id_;
  platform::Shell& shell_;
  std::string origin_label_;
  BrowserActivityObserver& observer_;
  DispatchTotals totals_;
  bool first_text_dispatched_ = false;
};

}  // namespace tarvo::desktop
