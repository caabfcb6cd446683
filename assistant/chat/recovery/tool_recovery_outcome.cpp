/*
 * Turns the outcome of one tool call into changes to the turn's ToolRecoveryState and, for a
 * failure, to the output itself. The failure path picks a class from the tool, code and error
 * text, writes it into the output, then stores the finished output under a fingerprint of the
 * call. The success path collects file ids and erases the failure records that the call made
 * obsolete. It reads the refreshable flag and the affected apps back from the stored outputs, so
 * classification has to come before storing. Calls that never ran take the classification step
 * alone and leave the state untouched.
 */
#include "assistant/chat/recovery/tool_recovery_outcome.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "assistant/chat/arguments/tool_fingerprints.hpp"
#include "assistant/chat/recovery/tool_recovery_hints.hpp"
#include "common/json/json_equal.hpp"
#include "common/json/json_member.hpp"
#include "cua/client/outcomes/host_failure.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// The class table; an invalid_arguments or stale_document failure takes the
// hint of the rule that chose it.
constexpr FailureClass kToolFailed{"tool_failed", "inspect_before_retry", true, kGeneralHint};
// Not refreshable: looking at the target again does not make the same arguments valid. The hint is
// kept as a view, so callers must pass text with static storage.
FailureClass invalid_arguments(std::string_view hint) { return {"invalid_arguments", "change_arguments", false, hint}; }
// Refreshable, because the arguments were right for an older state; observing the target again
// lifts the record.
FailureClass stale_document(std::string_view hint) { return {"stale_document", "refresh_state", true, hint}; }

// record_failure compares against this code to choose the record's key, so no other class may
// share it.
constexpr FailureClass kImageSourceRejected{"image_source_rejected", "change_source", false, kImageSourceHint};
// With refreshable false, neither refresh function below removes the record, even when the
// command's files have been read again.
constexpr FailureClass kCommandFailed{"command_failed", "inspect_before_retry", false, kCommandHint};
constexpr FailureClass kMemoryOperationFailed{"memory_operation_failed", "inspect_before_retry", true, kMemoryHint};
constexpr FailureClass kEnvironmentUnavailable{"environment_unavailable", "inspect_environment", true,
                                               kEnvironmentHint};
constexpr FailureClass kDocumentOperationFailed{"document_operation_failed", "inspect_before_retry", true,
                                                kDocumentOperationHint};
constexpr FailureClass kRetrievalFailed{"retrieval_failed", "inspect_source", true, kRetrievalHint};
constexpr FailureClass kDocumentStateRequired{"document_state_required", "refresh_state", true, kDocumentStateHint};
constexpr FailureClass kBrowserStateRequired{"browser_state_required", "refresh_state", true, kBrowserStateHint};
constexpr FailureClass kCapabilityUnavailable{"capability_unavailable", "request_setup", false, kBrowserCapabilityHint};
constexpr FailureClass kDesktopAppDiscoveryRequired{"desktop_app_discovery_required", "discover_app_identity", true,
                                                    kAppDiscoveryHint};
constexpr FailureClass kDesktopObservationInterrupted{"desktop_observation_interrupted", "refresh_same_app", true,
                                                      kObservationInterruptedHint};
constexpr FailureClass kDesktopActionObservationInvalidated{
    "desktop_action_observation_invalidated", "refresh_same_app", true, kActionObservationInvalidatedHint};
// Not refreshable, unlike the other desktop classes: observing the app does not repair code that
// did nothing.
constexpr FailureClass kDesktopCodeRequired{"desktop_code_required", "correct_code", false, kDesktopCodeHint};
constexpr FailureClass kDesktopStateRequired{"desktop_state_required", "inspect_state_and_api", true,
                                             kDesktopStateHint};

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool starts_with_any(std::string_view error, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return error.starts_with(prefix); });
}

// A kind named by the host takes precedence. An unlisted kind falls through to the effect test
// instead of being treated as an error.
FailureClass desktop_failure(const json& output) {
  if (const auto kind = cua_client::classify_cua_host_failure(output)) {
    if (*kind == "app_not_found") return kDesktopAppDiscoveryRequired;
    if (*kind == "observation_interrupted") return kDesktopObservationInterrupted;
    if (*kind == "action_observation_invalidated") return kDesktopActionObservationInvalidated;
  }
  // Without proof that nothing happened, the state class is used, which makes the model verify
  // effects before new input.
  return cua_client::cua_failure_had_no_effect(output) ? kDesktopCodeRequired : kDesktopStateRequired;
}

// The first rule that applies decides: a malformed call first, then the
// tool, then for a few tools the start of the error text.
FailureClass choose_failure_class(std::string_view tool, const json& output) {
  const std::string* error_member = common::json_string_member(output, "error");
  // With no error string the view is empty and matches none of the prefixes below, so the code and
  // the tool name still decide.
  const std::string_view error = error_member == nullptr ? std::string_view{} : std::string_view(*error_member);
  const std::string* code = common::json_string_member(output, "code");

  // Must stay ahead of the tool rules. Otherwise a shell call with unreadable arguments would
  // become command_failed, and the model would be told to read the exit code of a command that
  // never ran.
  if ((code != nullptr && *code == kInvalidToolArgumentsCode) || error.starts_with("Invalid tool arguments JSON:")) {
    return invalid_arguments(kSchemaHint);
  }
  if (one_of(tool, {"shell", "write_stdin"})) return kCommandFailed;
  if (tool == "browser") {
    // Only the code counts here, not the error text; a browser failure without a code is taken as
    // a matter of tab state.
    const bool unavailable = code != nullptr && one_of(*code, {"browser_connection_required", "browser_not_ready",
                                                               "extension_disconnected"});
    return unavailable ? kCapabilityUnavailable : kBrowserStateRequired;
  }
  if (tool == "cua_repl") return desktop_failure(output);
  if (one_of(tool, {"list_dir", "read_file", "view_image", "query_files", "semantic_search", "find_files_on_disk",
                    "search_document_graph"})) {
    return kRetrievalFailed;
  }
  if (one_of(tool, {"remember", "recall_memory", "forget_memory", "search_past_messages"})) {
    return kMemoryOperationFailed;
  }
  if (one_of(tool, {"install_skill", "consult_skill", "check_python_deps", "prepare_python_env"})) {
    return kEnvironmentUnavailable;
  }
  if (one_of(tool, {"apply_patch", "convert_file", "inspect_office", "verify_document", "edit_office_text",
                    "inspect_presentation", "create_spreadsheet"})) {
    return kDocumentOperationFailed;
  }
  if (one_of(tool, {"document_outline", "read_document_units", "search_document_units"})) {
    return kDocumentStateRequired;
  }
  // This block and the two after it may match nothing and fall through to kToolFailed, whereas the
  // tool rules above always return.
  if (tool == "download_image") {
    if (error.starts_with("Image source returned HTTP")) return kImageSourceRejected;
    if (error.starts_with("Downloaded document imagery")) return invalid_arguments(kImageDestinationHint);
  }
  if (tool == "edit_presentation_objects") {
    if (error.starts_with("Source fingerprint is stale")) return stale_document(kSourceFingerprintHint);
    if (error.starts_with("Only connectors may have a zero extent")) return invalid_arguments(kConnectorExtentHint);
  }
  if (one_of(tool, {"create_presentation", "edit_presentation"})) {
    // The match is case-sensitive: "slide 3 has no title" is an argument error, while
    // "Presentation changed outside" with its capital P passes on to the stale check below.
    if (starts_with_any(error, {"presentation ", "slide ", "invalid canvas"})) {
      return invalid_arguments(kPresentationArgumentsHint);
    }
    if (error.starts_with("Presentation changed outside")) return stale_document(kPresentationChangedHint);
  }
  return kToolFailed;
}

// True only for a real boolean true. A missing flag, the string "true" or the number 1 all count
// as false.
bool recovery_flag(const json& output, std::string_view flag) {
  const json* value = common::json_member(common::json_member(output, "recovery"), flag);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A tool that reports a missing file makes every later file id need a
// discovery source.
bool reports_missing_file(std::string_view tool, const json& output) {
  if (!one_of(tool, {"read_file", "document_outline", "read_document_units", "search_document_units"})) return false;
  const std::string* error = common::json_string_member(output, "error");
  if (error == nullptr) return false;
  // Both parts are needed: "indexed file 7 not found" matches, while "indexed file 7 is locked"
  // does not.
  if (error->starts_with("indexed file ") && error->find(" not found") != std::string::npos) return true;
  return tool == "read_file" && error->starts_with("file does not exist:");
}

// Lays the failure's class over the output; none for host refusals and
// suppressed repeats, which pass unchanged.
std::optional<FailureClass> classify_failure(std::string_view tool, json& output) {
  // Everything below needs an object to write into. A bare "timeout" becomes an object with the
  // fixed error text and "timeout" under reported_result; its own words no longer reach the prefix
  // rules, so only the tool name can choose the class.
  if (!output.is_object()) output = json{{"error", kNonObjectFailureError}, {"reported_result", std::move(output)}};
  // Has to run before the recovery member is replaced, which would wipe these flags. The empty
  // result also stops record_failure from storing a refusal over the failure that it refers to.
  if (recovery_flag(output, "duplicate_rejected") || recovery_flag(output, "host_guard")) return std::nullopt;
  const FailureClass chosen = choose_failure_class(tool, output);
  json recovery = {{"code", chosen.code},
                   {"action", chosen.action},
                   {"instruction", chosen.instruction},
                   {"refreshable", chosen.refreshable},
                   {"repeat_unchanged", false}};
  // Some tools put their own advice in recovery as a plain string. It is saved here because the
  // assignment below overwrites that member; a recovery that is already an object is not carried
  // over.
  if (const std::string* hint = common::json_string_member(output, "recovery")) recovery["tool_hint"] = *hint;
  output["ok"] = false;
  output["recovery"] = std::move(recovery);
  return chosen;
}

void record_failure(ToolRecoveryState& state, std::string_view tool, const json& arguments, json& output) {
  // May wrap and rewrite output, so the steps after it work on the classified object.
  const auto chosen = classify_failure(tool, output);
  if (!chosen) return;
  // Set but never cleared in this recorder; later successes only add to the observed ids.
  if (reports_missing_file(tool, output)) state.discovery_required = true;

  // A rejected image source is the same failure whatever file it was to be
  // saved as.
  std::string key = chosen->code == kImageSourceRejected.code ? download_source_fingerprint(tool, arguments)
                                                             : canonical_call_fingerprint(state, tool, arguments);
  // A second failure under the same key replaces the first, so the record holds the latest output
  // and target.
  state.failure_records.insert_or_assign(
      std::move(key), FailureRecord{std::string(tool), recovery_target_key(tool, arguments), output});
}

void observe_file_id(ToolRecoveryState& state, const json* value) {
  if (value == nullptr) return;
  // A value that file_id_value cannot read as an id is skipped without an error.
  if (const auto id = file_id_value(*value)) state.observed_file_ids.insert(*id);
}

void observe_file_ids(ToolRecoveryState& state, std::string_view tool, const json& output) {
  if (!output.is_object()) return;
  // These tools show one id at the top level, the search tools below show lists of entries. Ids in
  // the output of any other tool do not count as observed.
  if (one_of(tool, {"read_file", "document_outline"})) {
    observe_file_id(state, common::json_member(output, "file_id"));
  } else if (one_of(tool, {"query_files", "semantic_search", "search_document_graph"})) {
    // All three names are tried for each search tool; a list that is absent or not an array is
    // passed over.
    for (std::string_view list : {"files", "citations", "results"}) {
      const json* entries = common::json_member(output, list);
      if (entries == nullptr || !entries->is_array()) continue;
      for (const json& entry : *entries) observe_file_id(state, common::json_member(entry, "file_id"));
    }
  }
}

bool is_refreshable(const FailureRecord& record) { return recovery_flag(record.output, "refreshable"); }

// Whether a browser call that succeeded leaves its tab other than the
// failures recorded for it found it: an observation reads it afresh, and
// every action but the few that only look at it (a navigation, a click, a
// key, a dialog answered) may have changed its document. A failure of the
// tab as it was says nothing of the tab as it is, so a repeat of it runs.
bool renews_tab(const json& arguments) {
  const std::string* action = common::json_string_member(arguments, "action");
  // This names the exceptions, so an action added to the browser tool counts as renewing the tab
  // until it is listed here. A call without an action renews nothing.
  return action != nullptr &&
         !one_of(*action, {"ping", "hello", "list_tabs", "wait", "screenshot", "download_status"});
}

// A fresh observation of a file, document or tab, or any call that changed
// the tab, clears the refreshable failures of any tool that were about that
// same target.
void refresh_by_target(ToolRecoveryState& state, std::string_view tool, const json& arguments) {
  const bool observes =
      one_of(tool, {"read_file", "view_image", "inspect_office", "document_outline", "inspect_presentation"}) ||
      (tool == "browser" && renews_tab(arguments));
  if (!observes) return;
  const auto target = recovery_target_key(tool, arguments);
  // Without this return, a call with no target would compare equal to every record that has none
  // either, and would erase unrelated failures.
  if (!target) return;
  // The failing tool need not be the observing one: a failed apply_patch can be cleared by a
  // read_file with the same target key, while a failed shell command stays because it is not
  // refreshable.
  std::erase_if(state.failure_records,
                [&](const auto& entry) { return is_refreshable(entry.second) && entry.second.target == target; });
}

bool contains_equal(const json& values, const json& wanted) {
  return std::any_of(values.begin(), values.end(),
                     [&](const json& value) { return common::json_equal_strict(value, wanted); });
}

// A desktop failure is cleared once the apps it affected have all been
// observed again.
void refresh_desktop_failures(ToolRecoveryState& state, const json& output) {
  static const json::json_pointer kObservedApps("/host_activity/observed_apps");
  static const json::json_pointer kAffectedApps("/host_activity/affected_apps");
  // Output that reports no observed apps clears nothing. The contains test comes first because at
  // throws on a missing path.
  if (!output.contains(kObservedApps) || !output.at(kObservedApps).is_array()) return;
  const json& observed = output.at(kObservedApps);
  std::erase_if(state.failure_records, [&](const auto& entry) {
    const FailureRecord& record = entry.second;
    if (record.tool_name != "cua_repl" || !is_refreshable(record)) return false;
    // A failure that does not say which apps it touched cannot be shown to be out of date, so it
    // stays.
    if (!record.output.contains(kAffectedApps)) return false;
    const json& affected = record.output.at(kAffectedApps);
    // The empty check matters because all_of is true for an empty list and would clear the failure
    // with nothing observed.
    if (!affected.is_array() || affected.empty()) return false;
    // With affected apps A and B, observing only A keeps the record; observing A, B and C removes
    // it. Both must appear in this one output, since observations are not added up across calls.
    return std::all_of(affected.begin(), affected.end(),
                       [&](const json& app) { return contains_equal(observed, app); });
  });
}

void record_success(ToolRecoveryState& state, std::string_view tool, const json& arguments, const json& output) {
  const std::size_t observed_before = state.observed_file_ids.size();
  observe_file_ids(state, tool, output);
  // Only an id not seen before resets the count. Reading an already known file again leaves the
  // size, and so the count, as it was.
  if (state.observed_file_ids.size() > observed_before) state.unobserved_file_id_rejections = 0;
  // Desktop failures are matched by the apps involved, not by a target key, so cua_repl takes its
  // own path.
  if (tool == "cua_repl") {
    refresh_desktop_failures(state, output);
  } else {
    refresh_by_target(state, tool, arguments);
  }
}

}  // namespace

void record_tool_outcome(ToolRecoveryState& state, std::string_view tool_name, const json& arguments, json& output,
                         bool succeeded) {
  if (succeeded) {
    record_success(state, tool_name, arguments, output);
  } else {
    record_failure(state, tool_name, arguments, output);
  }
}

// The output is still rewritten in place; only the returned class is dropped. With no state
// parameter, nothing can be remembered.
void classify_unrun_tool_failure(std::string_view tool_name, json& output) { (void)classify_failure(tool_name, output); }

}  // namespace tarvo::assistant
