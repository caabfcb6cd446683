#pragma once

// What a turn remembers about its tool calls so that the model cannot loop:
// which tools a response was offered (a call of any other tool is refused
// before it runs), which requests already failed (a repeat is answered with
// the recorded failure instead of running again, and a second repeat ends
// the turn), and which file ids discovery actually returned (once the turn
// has been caught on a missing file, invented ids are refused).
//
//   auto offer = offered_tool_names(body);
//   if (auto refusal = reject_unoffered_tool_call(offer, name)) return *refusal;
//   if (auto repeat = guard_duplicate_tool_calls(state, name, arguments)) return *repeat;

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

// The output the model gets for a refused, suppressed or classified failed
// call: {"ok": false, "error", "code", "effect_state", "recovery": {...}}.
// Kept as a JSON object because a failure's feedback is the tool's own
// output with the recovery members laid over it.
using RecoveryFeedback = nlohmann::json;

inline constexpr std::string_view kToolNotOfferedError = "Tool was not offered for this response.";
inline constexpr std::string_view kToolNotLoadedInstruction =
    "Request this tool with load_tools if not already loaded, then wait for its schema in the next response before "
    "calling it. This call never ran.";
inline constexpr std::string_view kToolNotOfferedInstruction =
    "Choose a tool offered for this response. Do not use another tool to bypass an explicit source or capability "
    "restriction. This call never ran.";
inline constexpr std::string_view kUnobservedFileIdError =
    "This file_id has no verified discovery source. Use query_files/semantic_search, or an observed path with "
    "read_file. Do not try another invented ID.";
inline constexpr std::string_view kSuppressedRepeatNextStep =
    "This failed request was already returned. It was not executed again. Follow the recorded correction and verify "
    "any earlier effects before continuing.";

// The tools one response may call, from its final request body.
struct OfferedTools {
  // In the order of the request's tools, repeats kept.
  std::vector<std::string> names;
  // What load_tools could load in this response; empty unless load_tools is
  // offered.
  std::set<std::string> loadable;
};

// The names of the request's tools that its tool_choice admits, and the
// names enum of its load_tools entries when load_tools is among them.
OfferedTools offered_tool_names(const nlohmann::json& body);

// None when `name` was offered (exact bytes). Otherwise the host's refusal:
// "tool_not_loaded" when load_tools could load it, else "tool_not_offered".
std::optional<RecoveryFeedback> reject_unoffered_tool_call(const OfferedTools& offer, std::string_view name);

// One remembered failed request.
struct FailureRecord {
  std::string tool_name;
  // The file, document or browser tab the call was about (recovery_target_key).
  std::optional<std::string> target;
  // The output the model got, recovery members included; the repeat guard
  // counts suppressed repeats inside it.
  nlohmann::json output;
};

// One per turn. Ordered collections keep what is derived from them (notices,
// enums) in a stable ascending order.
struct ToolRecoveryState {
  // By request key: the canonical fingerprint, or the source key of a
  // rejected download.
  std::map<std::string, FailureRecord> failure_records;
  // Each tool's own parameters schema, for normalising arguments; shared
  // with the turn's catalogue, never copied.
  std::map<std::string, ToolSchema, std::less<>> schemas;
  // File ids that discovery tools returned in this turn.
  std::set<std::int64_t> observed_file_ids;
  // Invented-id refusals since the observed ids last grew.
  std::uint64_t unobserved_file_id_rejections = 0;
  // Set once a tool reported a missing file; never cleared within the turn.
  bool discovery_required = false;
};

// A file id as tools and the model pass it: a JSON integer that fits a
// signed 64-bit number; none for fractions, strings and anything else.
std::optional<std::int64_t> file_id_value(const nlohmann::json& value);

// The state of a new turn; a later definition of a name replaces an earlier
// one's schema.
ToolRecoveryState new_tool_recovery_state(const std::vector<ToolDefinition>& definitions);

// The request key of a call: its fingerprint over the arguments normalised
// by the tool's schema (raw arguments for a tool without one), so member
// order and an optional parameter sent as null do not matter.
std::string canonical_call_fingerprint(const ToolRecoveryState& state, std::string_view name,
                                       const nlohmann::json& arguments);

// True when discovery is required and a file-id tool is called with an
// integer file_id that no discovery returned (read_file with a string path
// is let through).
bool file_id_unverified(const ToolRecoveryState& state, std::string_view name, const nlohmann::json& arguments);

// Refuses an unverified file id, or answers a request that already failed
// with its recorded output marked as a suppressed repeat (the count is kept
// in the record); none lets the call run.
std::optional<RecoveryFeedback> guard_duplicate_tool_calls(ToolRecoveryState& state, std::string_view name,
                                                           const nlohmann::json& arguments);

// Whether the guard would intercept the call; changes nothing. Such calls
// stay out of parallel batches.
bool tool_call_seen_before(const ToolRecoveryState& state, std::string_view name, const nlohmann::json& arguments);

}  // namespace tarvo::assistant
