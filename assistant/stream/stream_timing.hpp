#pragma once

// Where the time of one streamed model response went, on the turn's timing
// log: gaps between events, the first visible text and the first reasoning
// text, one stage per output item (reasoning, tool-call arguments, web
// search) with the size of the streamed arguments, the wait between a
// finished tool call and its dispatch, the token usage of the final event,
// and a summary when the response is done. Nothing here changes what the turn
// does with an event.
//
//   ModelStreamTiming timing;
//   while (auto event = next_event()) {
//     record_stream_event_timing(timing, *event);
//     ...
//   }
//   finish_model_stream_timing(timing);   // once the response completed
//   // dropping `timing` records "model.stream_summary"

#include "documents/timing/task_timing.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarvo::assistant {

struct ModelStreamTiming {
  ModelStreamTiming() = default;
  ModelStreamTiming(const ModelStreamTiming&) = delete;
  ModelStreamTiming& operator=(const ModelStreamTiming&) = delete;
  // Records the summary; stages still open end "interrupted".
  ~ModelStreamTiming();

  std::optional<std::chrono::steady_clock::time_point> last_event_at;
  std::uint64_t events = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t max_event_gap_ms = 0;
  bool first_text_delta_seen = false;
  bool first_reasoning_delta_seen = false;
  bool response_completed = false;
  std::map<std::string, documents::StageGuard, std::less<>> open_item_stages;
  std::map<std::string, documents::StageGuard, std::less<>> wait_dispatch_stages;
  std::map<std::string, std::uint64_t, std::less<>> argument_bytes;
};

// Feeds one parsed event; never fails.
void record_stream_event_timing(ModelStreamTiming& timing, const nlohmann::json& event);

// After the response completed: ends the item stages whose done event never
// came, their length then being an upper bound.
void finish_model_stream_timing(ModelStreamTiming& timing);

// "model.stream_summary" from the state as it is now.
void record_stream_summary(const ModelStreamTiming& timing);

// Opens "tool.wait_dispatch" {call_id, tool} for a finished call unless one
// is open for it; `tool` is the name or null.
void start_wait_dispatch_stage(ModelStreamTiming& timing, const std::string& call_id, const nlohmann::json& tool);

// The usage details of "model.response_usage" for a final event's
// `response` (any JSON value).
nlohmann::json response_usage_details(const nlohmann::json& response);

}  // namespace tarvo::assistant
