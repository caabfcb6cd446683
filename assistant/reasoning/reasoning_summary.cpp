/*
 * Folds stream events into the turn's list of reasoning summaries and reports what changed.
 * handle_reasoning_summary_event sorts events by kind, and the text events, whole output items and
 * the final response all reach upsert_reasoning_summary, which creates entries and changes their
 * text. An entry is found again by request number and item key, so the events of one item must
 * lead to the same key. The completed event also closes the entries of its request that are still
 * open.
 */
#include "assistant/reasoning/reasoning_summary.hpp"

#include "assistant/stream/response_event_kind.hpp"
#include "common/json/json_member.hpp"

#include <algorithm>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kPartSeparator = "\n\n";

ReasoningSummaryUpdate update_of(const ReasoningSummaryEntry& entry) {
  return {entry.id, entry.text, entry.phase, entry.elapsed_ms};
}

// A negative number, or a float such as 2.0, counts as missing.
std::optional<uint64_t> non_negative_integer(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<uint64_t>();
  if (found->is_number_integer() && found->get<int64_t>() >= 0) return static_cast<uint64_t>(found->get<int64_t>());
  return std::nullopt;
}

// Keeps a missing text apart from an empty one: upsert_reasoning_summary leaves the parts alone
// for the first and writes "" for the second. The view points into the event's JSON, which must
// outlive it.
std::optional<std::string_view> optional_view(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

// The event's own text, else the text of its part.
std::optional<std::string_view> part_text(const nlohmann::json& event) {
  if (const auto* text = common::json_string_member(event, "text")) return *text;
  if (const auto* part = common::json_member(event, "part")) {
    return optional_view(common::json_string_member(*part, "text"));
  }
  return std::nullopt;
}

// The map yields parts by index, whatever order they arrived in, and gaps leave no trace: parts 0
// "A" and 2 "B" give "A", a blank line, "B". An empty part still gets its separator.
std::string joined_parts(const std::map<uint64_t, std::string>& parts) {
  std::string text;
  bool first = true;
  for (const auto& entry : parts) {
    if (!first) text += kPartSeparator;
    first = false;
    text += entry.second;
  }
  return text;
}

void refresh_elapsed(ReasoningSummaryEntry& entry, std::chrono::steady_clock::time_point now) {
  entry.elapsed_ms = documents::elapsed_ms(entry.started_at, now);
}

void append_all(std::vector<ReasoningSummaryUpdate>& into, std::vector<ReasoningSummaryUpdate> more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::vector<ReasoningSummaryUpdate> apply_completed(ReasoningSummaryList& list, uint64_t request_number,
                                                    const nlohmann::json& event) {
  std::vector<ReasoningSummaryUpdate> updates;
  const auto* response = common::json_member(event, "response");
  const auto* output = response ? common::json_member(*response, "output") : nullptr;
  if (output && output->is_array()) {
    std::size_t index = 0;
    for (const auto& item : *output) {
      // The index counts every output item, not just reasoning ones, so a reasoning item without
      // an id in second place gets "output-1". That is the form the stream events fall back to,
      // which lets both reach the same entry.
      append_all(updates, apply_reasoning_output_item(list, request_number, item,
                                                      "output-" + std::to_string(index++), true));
    }
  }
  const auto now = list.clock->monotonic_now();
  // Runs after the output was applied, so it closes only entries the output did not complete.
  // Entries of other requests are left alone.
  for (auto& entry : list.entries) {
    if (entry.request_number != request_number || entry.phase == kReasoningCompleted) continue;
    entry.phase = kReasoningCompleted;
    refresh_elapsed(entry, now);
    updates.push_back(update_of(entry));
  }
  return updates;
}

}  // namespace

// The parts are the source of the text, which is rebuilt from them on each call. No call here
// takes an entry back from "completed", though its text may still change after that.
std::optional<ReasoningSummaryUpdate> upsert_reasoning_summary(ReasoningSummaryList& list, uint64_t request_number,
                                                               std::string_view item_key,
                                                               std::optional<uint64_t> summary_index,
                                                               std::optional<std::string_view> text, bool append,
                                                               bool done) {
  // The request number keeps equal item keys of different requests apart: key "output-0" of
  // request 2 becomes "2:output-0".
  const std::string id = std::to_string(request_number) + ":" + std::string(item_key);
  const auto now = list.clock->monotonic_now();
  auto found = std::find_if(list.entries.begin(), list.entries.end(),
                            [&](const ReasoningSummaryEntry& entry) { return entry.id == id; });
  const bool created = found == list.entries.end();
  if (created) {
    list.entries.push_back(ReasoningSummaryEntry{id, "", std::string(kReasoningInProgress), 0, now, request_number, {}});
    // push_back may move the entries, so the iterator is taken again.
    found = std::prev(list.entries.end());
  }
  ReasoningSummaryEntry& entry = *found;
  // Copied because the entry is changed in place and compared with its earlier state at the end.
  const std::string previous_text = entry.text;
  const std::string previous_phase = entry.phase;

  if (text) {
    // Creates the part when it is new, so a delta may arrive before any event that announces its
    // part.
    std::string& part = entry.parts[summary_index.value_or(0)];
    if (append) {
      part += *text;
    } else {
      part.assign(*text);
    }
  }
  entry.text = joined_parts(entry.parts);
  if (done) entry.phase = kReasoningCompleted;
  // Tests the phase from before this call, so the completing call still records the final time and
  // later calls leave it frozen.
  if (previous_phase != kReasoningCompleted) refresh_elapsed(entry, now);

  // Elapsed time alone is no reason for an update. After deltas "Hel" and "lo", a done event with
  // "Hello" replaces the part with the same text and returns nothing.
  if (created || entry.text != previous_text || entry.phase != previous_phase) return update_of(entry);
  return std::nullopt;
}

// Sets each summary part first and completes the entry last. For a new item with parts "A" and "B"
// and `done` set, the updates are "A", then both parts, both in progress, then both parts
// completed.
std::vector<ReasoningSummaryUpdate> apply_reasoning_output_item(ReasoningSummaryList& list, uint64_t request_number,
                                                                const nlohmann::json& item,
                                                                std::string_view fallback_key, bool done) {
  std::vector<ReasoningSummaryUpdate> updates;
  const auto* type = common::json_string_member(item, "type");
  if (type == nullptr || *type != "reasoning") return updates;
  const auto* id = common::json_string_member(item, "id");
  const std::string key = id ? *id : std::string(fallback_key);

  const auto* summary = common::json_member(item, "summary");
  if (summary && summary->is_array()) {
    uint64_t index = 0;
    for (const auto& element : *summary) {
      // Counted before the checks below, so a skipped element still uses up its index and later
      // parts keep their place in the array.
      const uint64_t this_index = index++;
      const auto* element_type = common::json_string_member(element, "type");
      const auto* element_text = common::json_string_member(element, "text");
      if (element_type == nullptr || *element_type != "summary_text" || element_text == nullptr) continue;
      if (auto update = upsert_reasoning_summary(list, request_number, key, this_index, *element_text, false, false)) {
        updates.push_back(std::move(*update));
      }
    }
  }
  // Called without text: it creates the entry even when the item has no summary parts, and applies
  // `done`. For an existing entry with `done` false it changes no text or phase and gives no
  // update.
  if (auto update = upsert_reasoning_summary(list, request_number, key, std::nullopt, std::nullopt, false, done)) {
    updates.push_back(std::move(*update));
  }
  return updates;
}

std::vector<ReasoningSummaryUpdate> handle_reasoning_summary_event(ReasoningSummaryList& list,
                                                                   uint64_t request_number,
                                                                   const nlohmann::json& event) {
  const auto* type_text = common::json_string_member(event, "type");
  if (type_text == nullptr) return {};
  const ResponseEventKind kind = response_event_type_kind(*type_text);
  // Used for items without an id; a missing or invalid index counts as 0.
  const std::string fallback_key = "output-" + std::to_string(non_negative_integer(event, "output_index").value_or(0));

  // These events carry the whole text of a part and replace it, while a delta is appended. None of
  // them completes the entry, since an item may have more parts to come.
  const bool part_event = kind == ResponseEventKind::kReasoningSummaryPartAdded ||
                          kind == ResponseEventKind::kReasoningSummaryPartDone ||
                          kind == ResponseEventKind::kReasoningSummaryTextDone;
  if (part_event || kind == ResponseEventKind::kReasoningSummaryTextDelta) {
    const auto* item_id = common::json_string_member(event, "item_id");
    const std::string key = item_id ? *item_id : fallback_key;
    const auto text = part_event ? part_text(event) : optional_view(common::json_string_member(event, "delta"));
    auto update = upsert_reasoning_summary(list, request_number, key, non_negative_integer(event, "summary_index"),
                                           text, !part_event, false);
    if (!update) return {};
    return {std::move(*update)};
  }
  if (kind == ResponseEventKind::kOutputItemAdded || kind == ResponseEventKind::kOutputItemDone) {
    const auto* item = common::json_member(event, "item");
    return apply_reasoning_output_item(list, request_number, item ? *item : nlohmann::json(), fallback_key,
                                       kind == ResponseEventKind::kOutputItemDone);
  }
  if (kind == ResponseEventKind::kCompleted) return apply_completed(list, request_number, event);
  return {};
}

nlohmann::json reasoning_summary_item_json(const std::vector<ReasoningSummaryUpdate>& rows) {
  // Starts as an array so that no rows give "items": [] rather than null.
  nlohmann::json items = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json item = nlohmann::json::object();
    item["elapsed_ms"] = row.elapsed_ms;
    item["id"] = row.id;
    item["phase"] = row.phase;
    item["text"] = row.text;
    items.push_back(std::move(item));
  }
  nlohmann::json summary = nlohmann::json::object();
  summary["items"] = std::move(items);
  summary["type"] = "reasoning_summary";
  summary["version"] = 1;
  return summary;
}

// Takes entries in whatever phase they are, with the elapsed time last stored; the clock is not
// read here.
nlohmann::json reasoning_summary_item_from_parts(const ReasoningSummaryList& list) {
  std::vector<ReasoningSummaryUpdate> rows;
  rows.reserve(list.entries.size());
  for (const auto& entry : list.entries) rows.push_back(update_of(entry));
  return reasoning_summary_item_json(rows);
}

}  // namespace tarvo::assistant
