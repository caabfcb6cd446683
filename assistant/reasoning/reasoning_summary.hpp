#pragma once

// The reasoning summaries of one chat turn.
//
// While a response streams, the model may publish short summaries of its
// reasoning. The turn keeps one list of them across all its model requests,
// feeds it every stream event, and shows each returned update in the window;
// the answer then carries the list as its "reasoning_summary" item.
//
//   ReasoningSummaryList summaries;
//   for (const auto& event : stream)
//     for (auto& update : handle_reasoning_summary_event(summaries, request_number, event)) show(update);
//
// Malformed events never fail: a member of the wrong JSON type counts as
// missing. Updates come only on a visible change (new entry, new text, new
// phase), so repeated identical "done" events give none.

#include "documents/timing/timing_clock.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kReasoningInProgress = "in_progress";
inline constexpr std::string_view kReasoningCompleted = "completed";
// A summary still streaming when its turn was stopped or failed.
inline constexpr std::string_view kReasoningInterrupted = "interrupted";

// One reasoning item of one model request.
struct ReasoningSummaryEntry {
  std::string id;  // "<request number>:<item key>"
  std::string text;  // the parts in index order, a blank line between two
  std::string phase;
  uint64_t elapsed_ms = 0;  // frozen once the phase is "completed"
  std::chrono::steady_clock::time_point started_at;
  uint64_t request_number = 0;
  std::map<uint64_t, std::string> parts;
};

// What the window is shown for one changed entry.
struct ReasoningSummaryUpdate {
  std::string id;
  std::string text;
  std::string phase;
  uint64_t elapsed_ms = 0;

  friend bool operator==(const ReasoningSummaryUpdate&, const ReasoningSummaryUpdate&) = default;
};

// The turn's summaries in order of creation; owned by the turn's thread.
struct ReasoningSummaryList {
  std::vector<ReasoningSummaryEntry> entries;
  std::shared_ptr<documents::TimingClock> clock = documents::system_timing_clock();
};

// Applies one stream event; the updates it caused, in order.
std::vector<ReasoningSummaryUpdate> handle_reasoning_summary_event(ReasoningSummaryList& list,
                                                                   uint64_t request_number,
                                                                   const nlohmann::json& event);

// The one change of an entry: creates it when missing, sets or appends the
// text of part `summary_index` (0 when none), completes it when `done`.
std::optional<ReasoningSummaryUpdate> upsert_reasoning_summary(ReasoningSummaryList& list, uint64_t request_number,
                                                               std::string_view item_key,
                                                               std::optional<uint64_t> summary_index,
                                                               std::optional<std::string_view> text, bool append,
                                                               bool done);

// Applies a whole output item of type "reasoning"; any other item is ignored.
std::vector<ReasoningSummaryUpdate> apply_reasoning_output_item(ReasoningSummaryList& list, uint64_t request_number,
                                                                const nlohmann::json& item,
                                                                std::string_view fallback_key, bool done);

// {"items": [{elapsed_ms, id, phase, text}...], "type": "reasoning_summary",
// "version": 1} from rows in order.
nlohmann::json reasoning_summary_item_json(const std::vector<ReasoningSummaryUpdate>& rows);

// The answer's "reasoning_summary" item from every entry of the list.
nlohmann::json reasoning_summary_item_from_parts(const ReasoningSummaryList& list);

}  // namespace tarvo::assistant
