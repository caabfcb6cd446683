#pragma once

// The one sink of every chat stream event a turn shows in its window. Before
// an event goes on to the window, the sink keeps the turn's own copy of what
// the window is shown: the answer text so far, the reasoning summaries, and
// the tool calls with the summary of each result. A turn that is stopped
// stores its attempt from that copy.
//
//   StreamRecord record;
//   const StreamSinkContext sink{record.answer_text, record.reasoning, record.tool_activity, window_events};
//   record_and_emit_stream_event(sink, {{"kind", "text_delta"}, {"delta", "Hel"}});

#include "assistant/model/responses_call.hpp"
#include "assistant/reasoning/reasoning_summary.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarvo::assistant {

// The turn's copy of what its window was shown.
struct StreamRecord {
  // Every "text_delta" of the turn, in arrival order.
  std::string answer_text{};
  // One entry per summary id, in the order the ids first appeared.
  std::vector<ReasoningSummaryUpdate> reasoning{};
  // One {"name", "arguments"} object per started tool call, in start order;
  // "result_summary" is added once the call's result has been seen, and
  // "sandbox_setup" to a shell call whose sandbox set-up ended.
  std::vector<nlohmann::json> tool_activity{};
};

// Lent by the turn to every producer of events; owns nothing.
struct StreamSinkContext {
  std::string& answer_text;
  std::vector<ReasoningSummaryUpdate>& reasoning;
  std::vector<nlohmann::json>& tool_activity;
  const TurnEventSink& events;
};

// Updates the kept copy from `event` (tagged by its "kind"), then hands the
// event on unchanged to the context's sink. Called on the turn's thread.
// A result is matched to the earliest started call of the same tool name
// that has no result yet; call ids play no part.
void record_and_emit_stream_event(const StreamSinkContext& context, nlohmann::json event);

}  // namespace tarvo::assistant
