/*
 * Decides before a tool runs whether the call may go ahead, and builds the answer the model gets
 * if not. The offer is read from the request body and tested by name. The per-turn state then
 * supplies schemas for the request key, the failed requests stored under such keys, and the
 * observed file ids. The guard tests the file id first and the failure records second, and it
 * updates counters in the state, while tool_call_seen_before asks the same questions on a const
 * state.
 */
#include "assistant/chat/recovery/tool_recovery.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "assistant/chat/arguments/argument_walk.hpp"
#include "assistant/chat/arguments/tool_fingerprints.hpp"
#include "assistant/turn/tool_definition_checks.hpp"
#include "common/json/json_member.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kFileIdTools = {"read_file", "document_outline", "read_document_units",
                                                          "search_document_units"};

bool is_file_id_tool(std::string_view name) {
  return std::find(kFileIdTools.begin(), kFileIdTools.end(), name) != kFileIdTools.end();
}

json host_refusal(std::string_view code, std::string_view action, std::string_view instruction) {
  return {{"ok", false},
          {"error", kToolNotOfferedError},
          {"code", code},
          {"effect_state", "none"},
          {"recovery",
           {{"host_guard", true},
            {"handler_executed", false},
            {"action", action},
            {"repeat_unchanged", false},
            {"instruction", instruction}}}};
}

// The stored repeat count plus one; 1 when the stored value is not a
// non-negative integer.
std::uint64_t next_repeat_count(const json& output) {
  // A missing count gives 1, a stored 1 gives 2 and a stored -3 gives 1. Unsigned values are
  // handled apart because nlohmann reports them as integers too.
  const json* stored = common::json_member(common::json_member(output, "recovery"), "suppressed_repeats");
  if (stored == nullptr || !stored->is_number_integer()) return 1;
  if (stored->is_number_unsigned()) return stored->get<std::uint64_t>() + 1;
  const auto value = stored->get<std::int64_t>();
  return value < 0 ? 1 : static_cast<std::uint64_t>(value) + 1;
}

// The record of a request that already failed: found by its fingerprint,
// else by its download source.
FailureRecord* recorded_failure(ToolRecoveryState& state, std::string_view name, const json& arguments) {
  auto& records = state.failure_records;
  // The exact request is looked up first, so its own record wins over one that merely shares the
  // download source. The returned pointer leads into the map and lets the guard change the record.
  if (auto found = records.find(canonical_call_fingerprint(state, name, arguments)); found != records.end()) {
    return &found->second;
  }
  if (auto found = records.find(download_source_fingerprint(name, arguments)); found != records.end()) {
    return &found->second;
  }
  return nullptr;
}

}  // namespace

OfferedTools offered_tool_names(const json& body) {
  OfferedTools offer;
  const json* tools = common::json_member(body, "tools");
  // Without a tools array the offer stays empty, and then each name is refused.
  if (tools == nullptr || !tools->is_array()) return offer;
  const json* choice_member = common::json_member(body, "tool_choice");
  // The conditional yields a temporary in both cases; binding it to a const reference keeps it
  // alive until the function returns. A missing choice becomes null.
  const json& tool_choice = choice_member == nullptr ? json() : *choice_member;
  auto next = tools->begin();
  while (auto name = next_offered_tool_name(tool_choice, next, tools->end())) offer.names.push_back(std::move(*name));

  // The test is on the admitted names, not on the raw tools: if tool_choice shuts load_tools out,
  // nothing counts as loadable.
  if (std::find(offer.names.begin(), offer.names.end(), "load_tools") == offer.names.end()) return offer;
  static const json::json_pointer kNamesEnum("/parameters/properties/names/items/enum");
  for (const json& entry : *tools) {
    const std::string* name = common::json_string_member(entry, "name");
    // Testing the pointer with contains first matters because at() throws when the path is
    // missing. Names from several load_tools entries are merged into one set.
    if (name == nullptr || *name != "load_tools" || !entry.contains(kNamesEnum)) continue;
    const json& names = entry.at(kNamesEnum);
    if (!names.is_array()) continue;
    for (const json& loadable : names) {
      if (loadable.is_string()) offer.loadable.insert(loadable.get<std::string>());
    }
  }
  return offer;
}

std::optional<RecoveryFeedback> reject_unoffered_tool_call(const OfferedTools& offer, std::string_view name) {
  if (std::find(offer.names.begin(), offer.names.end(), name) != offer.names.end()) return std::nullopt;
  // A loadable name gets its own code because the model can still reach that tool in a later
  // response; other names must be swapped for an offered one.
  if (offer.loadable.contains(std::string(name))) {
    return host_refusal("tool_not_loaded", "load_tool_then_retry", kToolNotLoadedInstruction);
  }
  return host_refusal("tool_not_offered", "choose_offered_tool", kToolNotOfferedInstruction);
}

std::optional<std::int64_t> file_id_value(const json& value) {
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 would turn negative in the cast, so it
    // gives none.
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

ToolRecoveryState new_tool_recovery_state(const std::vector<ToolDefinition>& definitions) {
  ToolRecoveryState state;
  for (const ToolDefinition& definition : definitions) state.schemas[definition.name] = definition.parameters;
  return state;
}

std::string canonical_call_fingerprint(const ToolRecoveryState& state, std::string_view name, const json& arguments) {
  const auto schema = state.schemas.find(name);
  if (schema == state.schemas.end()) return tool_call_fingerprint(name, arguments);
  // The schema pointer is dereferenced here, so each definition the state was built from must
  // carry one. Records must be stored under this same key or the guard will not find them.
  return tool_call_fingerprint(name, walk_argument_schema(arguments, *schema->second));
}

bool file_id_unverified(const ToolRecoveryState& state, std::string_view name, const json& arguments) {
  if (!state.discovery_required || !is_file_id_tool(name)) return false;
  const json* file_id = common::json_member(arguments, "file_id");
  if (file_id == nullptr) return false;
  const auto id = file_id_value(*file_id);
  // A file_id that is not an integer is no invented id, so it returns false here and the call goes
  // on to the other checks.
  if (!id || state.observed_file_ids.contains(*id)) return false;
  // A read that also names a path can be served by the path.
  return !(name == "read_file" && common::json_string_member(arguments, "path") != nullptr);
}

std::optional<RecoveryFeedback> guard_duplicate_tool_calls(ToolRecoveryState& state, std::string_view name,
                                                           const json& arguments) {
  if (file_id_unverified(state, name, arguments)) {
    // The counter is shared by all file-id tools and ids: a first refusal gives 1 and no halt, a
    // second gives 2 and halt_no_progress, even for another id.
    const std::uint64_t rejections = ++state.unobserved_file_id_rejections;
    return json{{"ok", false},
                {"error", kUnobservedFileIdError},
                {"code", "unobserved_file_id"},
                {"effect_state", "none"},
                {"recovery",
                 {{"host_guard", true},
                  {"handler_executed", false},
                  {"action", "discover_real_file_id"},
                  {"repeat_unchanged", false},
                  {"halt_no_progress", rejections >= 2}}}};
  }
  // This lookup comes after the file id check, so a refused id never raises a record's repeat
  // count.
  FailureRecord* record = recorded_failure(state, name, arguments);
  if (record == nullptr) return std::nullopt;

  json& stored = record->output;
  const std::uint64_t repeats = next_repeat_count(stored);
  json& stored_recovery = stored["recovery"];
  // A recorded output may lack a recovery object or hold another type there; it is replaced so
  // that the count has a place to live.
  if (!stored_recovery.is_object()) stored_recovery = json::object();
  stored_recovery["suppressed_repeats"] = repeats;

  // The copy is taken after the count is stored, so the answer shows it. The members added below
  // go into the copy only, and the record keeps the output as it was apart from the count.
  json answer = stored;
  json& recovery = answer["recovery"];
  recovery["duplicate_rejected"] = true;
  // The first suppressed repeat has count 1 and lets the turn go on; the second has count 2 and
  // asks for the halt.
  recovery["halt_no_progress"] = repeats >= 2;
  recovery["handler_executed"] = false;
  recovery["next_step"] = kSuppressedRepeatNextStep;
  return answer;
}

// Leaves both counters alone, so it can be asked ahead of the guard without using up a repeat. A
// new reason for the guard to step in has to be added here as well.
bool tool_call_seen_before(const ToolRecoveryState& state, std::string_view name, const json& arguments) {
  if (file_id_unverified(state, name, arguments)) return true;
  if (state.failure_records.contains(canonical_call_fingerprint(state, name, arguments))) return true;
  return name == "download_image" && state.failure_records.contains(download_source_fingerprint(name, arguments));
}

}  // namespace tarvo::assistant
