// The outcome recorder: a failed call gets the recovery of its failure class
// (chosen by the fixed rules, first match wins) and is remembered under its
// request key; a successful call records the file ids it showed and clears
// the refreshable failures that its fresh observation made obsolete.

#include "assistant/chat/recovery/tool_recovery_outcome.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assistant/chat/recovery/tool_recovery_hints.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Pins the byte length of each hint, so a dropped space or an added word shows up here. A
// rewording of equal length would pass.
TEST(FailureClasses, HintsHaveTheirExactLengths) {
  const std::pair<std::string_view, std::size_t> hints[] = {
      {kGeneralHint, 329},
      {kSchemaHint, 193},
      {kPresentationArgumentsHint, 205},
      {kConnectorExtentHint, 118},
      {kImageDestinationHint, 108},
      {kImageSourceHint, 172},
      {kPresentationChangedHint, 201},
      {kSourceFingerprintHint, 126},
      {kCommandHint, 273},
      {kMemoryHint, 179},
      {kEnvironmentHint, 263},
      {kDocumentOperationHint, 338},
      {kRetrievalHint, 336},
      {kDocumentStateHint, 248},
      {kBrowserStateHint, 301},
      {kBrowserCapabilityHint, 159},
      {kAppDiscoveryHint, 522},
      {kObservationInterruptedHint, 382},
      {kActionObservationInvalidatedHint, 318},
      {kDesktopCodeHint, 334},
      {kDesktopStateHint, 532},
  };
  // The first 40 characters identify the failing hint, as the table itself has no labels.
  for (const auto& [hint, length] : hints) EXPECT_EQ(hint.size(), length) << hint.substr(0, 40);
  EXPECT_EQ(kNonObjectFailureError.size(), 36u);
}

// A failure reported by the desktop host. `kind` and `method` are left to the caller because the
// class depends on both: `app_not_found` from `resolveApp` asks for app discovery, while the same
// kind from `click` asks for a look at the state.
json host_failure(const char* kind, const char* method) {
  return {{"error", "host call failed"},
          {"host_failure", {{"schema", 1}, {"provenance", "native_host"}, {"kind", kind}, {"method", method}}}};
}

// A cell that was stopped before it ran: the diagnostic names the preflight phase and all three
// activity counters are zero.
json cell_without_effect() {
  return {{"error", "comment only"},
          {"execution_diagnostic", {{"schema", 1}, {"kind", "no_executable_code"}, {"phase", "preflight"}}},
          {"host_activity", {{"host_calls", 0}, {"attempted_actions", 0}, {"attempted_inputs", 0}}}};
}

json error(const char* text) { return {{"error", text}}; }
json coded(const char* text, const char* code) { return {{"error", text}, {"code", code}}; }

// Each row is run on a fresh state and must come out with the full recovery object of its class.
// The rows follow the order of the rules, because an output can fit several and the first match
// decides.
TEST(FailureClasses, FirstMatchingRuleChoosesTheClass) {
  struct Case {
    const char* tool;
    // The code counts only at the top level of the output. With `invalid_tool_arguments` nested
    // inside `error`, `read_file` falls through to its retrieval class.
    json output;
    // The class code expected in the recovery, not the `code` member that a tool may put in its
    // own output.
    const char* code;
    const char* action;
    // Whether a later fresh observation may clear the failure. The refresh tests further down
    // depend on this flag.
    bool refreshable;
    std::string_view hint;
  };
  // Several rows sit just past the edge of a rule. A shell call with `extension_disconnected` is
  // still a failed command, because the shell rule ignores the code. `slide 4 does not exist` is
  // an argument error, but with a capital S it drops to the general class, as does the tool name
  // `Shell`. The text about a presentation changed outside the editor means a stale document for
  // `edit_presentation`, but not for `edit_presentation_objects`.
  const Case cases[] = {
      // 1: a malformed call, whatever the tool
      {"cua_repl", coded("bad", "invalid_tool_arguments"), "invalid_arguments", "change_arguments", false, kSchemaHint},
      {"browser", error("Invalid tool arguments JSON: expected an object. No tool was executed"), "invalid_arguments",
       "change_arguments", false, kSchemaHint},
      {"read_file", json{{"error", {{"code", "invalid_tool_arguments"}}}}, "retrieval_failed", "inspect_source", true,
       kRetrievalHint},
      // 2
      {"shell", coded("exit 2", "extension_disconnected"), "command_failed", "inspect_before_retry", false,
       kCommandHint},
      {"write_stdin", error("no session"), "command_failed", "inspect_before_retry", false, kCommandHint},
      // 3, 4
      {"browser", coded("gone", "extension_disconnected"), "capability_unavailable", "request_setup", false,
       kBrowserCapabilityHint},
      {"browser", coded("wait", "browser_not_ready"), "capability_unavailable", "request_setup", false,
       kBrowserCapabilityHint},
      {"browser", coded("stale", "element_not_found"), "browser_state_required", "refresh_state", true,
       kBrowserStateHint},
      {"browser", error("no code"), "browser_state_required", "refresh_state", true, kBrowserStateHint},
      // 5 to 9
      {"cua_repl", host_failure("app_not_found", "resolveApp"), "desktop_app_discovery_required",
       "discover_app_identity", true, kAppDiscoveryHint},
      {"cua_repl", host_failure("observation_interrupted", "getAppState"), "desktop_observation_interrupted",
       "refresh_same_app", true, kObservationInterruptedHint},
      {"cua_repl", host_failure("action_observation_invalidated", "typeText"), "desktop_action_observation_invalidated",
       "refresh_same_app", true, kActionObservationInvalidatedHint},
      {"cua_repl", cell_without_effect(), "desktop_code_required", "correct_code", false, kDesktopCodeHint},
      {"cua_repl", host_failure("app_not_found", "click"), "desktop_state_required", "inspect_state_and_api", true,
       kDesktopStateHint},
      // 10 to 14
      {"find_files_on_disk", error("denied"), "retrieval_failed", "inspect_source", true, kRetrievalHint},
      {"forget_memory", error("no key"), "memory_operation_failed", "inspect_before_retry", true, kMemoryHint},
      {"check_python_deps", coded("x", "uv_missing"), "environment_unavailable", "inspect_environment", true,
       kEnvironmentHint},
      {"verify_document", error("render"), "document_operation_failed", "inspect_before_retry", true,
       kDocumentOperationHint},
      {"read_document_units", error("bad unit"), "document_state_required", "refresh_state", true, kDocumentStateHint},
      // 15, 16
      {"download_image", error("Image source returned HTTP 404"), "image_source_rejected", "change_source", false,
       kImageSourceHint},
      {"download_image", error("Downloaded document imagery is not an image"), "invalid_arguments", "change_arguments",
       false, kImageDestinationHint},
      // 17, 18
      {"edit_presentation_objects", error("Source fingerprint is stale: abc"), "stale_document", "refresh_state", true,
       kSourceFingerprintHint},
      {"edit_presentation_objects", error("Only connectors may have a zero extent"), "invalid_arguments",
       "change_arguments", false, kConnectorExtentHint},
      // 19, 20
      {"edit_presentation", error("slide 4 does not exist"), "invalid_arguments", "change_arguments", false,
       kPresentationArgumentsHint},
      {"create_presentation", error("presentation has no slides"), "invalid_arguments", "change_arguments", false,
       kPresentationArgumentsHint},
      {"create_presentation", error("invalid canvas size"), "invalid_arguments", "change_arguments", false,
       kPresentationArgumentsHint},
      {"edit_presentation", error("Presentation changed outside the editor"), "stale_document", "refresh_state", true,
       kPresentationChangedHint},
      // 21: everything else
      {"generate_image", error("quota"), "tool_failed", "inspect_before_retry", true, kGeneralHint},
      {"download_image", error("Image source timed out"), "tool_failed", "inspect_before_retry", true, kGeneralHint},
      {"edit_presentation", error("Slide 4 does not exist"), "tool_failed", "inspect_before_retry", true, kGeneralHint},
      {"edit_presentation", error("presentation"), "tool_failed", "inspect_before_retry", true, kGeneralHint},
      {"edit_presentation_objects", error("Presentation changed outside the editor"), "tool_failed",
       "inspect_before_retry", true, kGeneralHint},
      {"Shell", error("exit 1"), "tool_failed", "inspect_before_retry", true, kGeneralHint},
  };
  for (const Case& c : cases) {
    ToolRecoveryState state;
    // The recorder rewrites the output in place, so it gets a copy and the table row stays
    // available for comparison.
    json output = c.output;
    record_tool_outcome(state, c.tool, {{"path", "/a"}}, output, false);
    const std::string label = std::string(c.tool) + ": " + c.output.dump();
    EXPECT_EQ(output["ok"], false) << label;
    // The whole object is compared, so an extra member such as `tool_hint` would fail the row too.
    // `repeat_unchanged` is false for every class in the table.
    EXPECT_EQ(output["recovery"], json({{"code", c.code},
                                        {"action", c.action},
                                        {"refreshable", c.refreshable},
                                        {"repeat_unchanged", false},
                                        {"instruction", c.hint}}))
        << label;
    // The tool's own error has to survive, including the row where it is an object and not text.
    EXPECT_EQ(output["error"], c.output["error"]) << label;
    ASSERT_EQ(state.failure_records.size(), 1u) << label;
    // The record holds the output as it stands after `ok` and `recovery` were added, not the
    // tool's raw answer.
    EXPECT_EQ(state.failure_records.begin()->second.output, output) << label;
  }
}

// Covers two shapes the recorder must normalise: a result that is not an object, and a `recovery`
// member the tool had already set.
TEST(FailureRecording, WrapsNonObjectsAndKeepsAToolsOwnHint) {
  ToolRecoveryState state;
  json bare = "exit status 1";
  record_tool_outcome(state, "shell", {{"command", "false"}}, bare, false);
  // A bare string has no place for `ok` or `recovery`, so it is wrapped: the value moves to
  // `reported_result` and a fixed error text takes its place. The class still comes from the
  // tool's name, here the shell's.
  EXPECT_EQ(bare, json({{"error", "Tool failed without an object result"},
                        {"reported_result", "exit status 1"},
                        {"ok", false},
                        {"recovery",
                         {{"code", "command_failed"},
                          {"action", "inspect_before_retry"},
                          {"refreshable", false},
                          {"repeat_unchanged", false},
                          {"instruction", kCommandHint}}}}));

  // A textual `recovery` would be lost when the recorder writes its own object under that name, so
  // the text is carried over as `tool_hint`. Other members, such as `effect_state`, are left
  // alone.
  json hinted = {{"error", "x"}, {"recovery", "run list_dir first"}, {"effect_state", "unknown"}};
  record_tool_outcome(state, "list_dir", {{"path", "/a"}}, hinted, false);
  EXPECT_EQ(hinted["recovery"]["tool_hint"], "run list_dir first");
  EXPECT_EQ(hinted["effect_state"], "unknown");
  // A `recovery` that is already an object is replaced and not kept as a hint: its action `mine`
  // gives way to `inspect_source`, the action of the retrieval class.
  json with_object = {{"error", "x"}, {"recovery", {{"action", "mine"}}}};
  record_tool_outcome(state, "list_dir", {{"path", "/b"}}, with_object, false);
  EXPECT_FALSE(with_object["recovery"].contains("tool_hint"));
  EXPECT_EQ(with_object["recovery"]["action"], "inspect_source");
}

// Either flag inside `recovery` marks an answer that must pass through untouched, leaving no
// record and no change to the state.
TEST(FailureRecording, HostAnswersPassUnrecorded) {
  for (const char* flag : {"host_guard", "duplicate_rejected"}) {
    ToolRecoveryState state;
    // The error text is one that would require discovery if it came from `read_file` unflagged, so
    // the last check below shows that the flag is tested first.
    json answer = {{"ok", false}, {"error", "file does not exist: /x"}, {"recovery", {{flag, true}}}};
    const json before = answer;
    record_tool_outcome(state, "read_file", {{"path", "/x"}}, answer, false);
    EXPECT_EQ(answer, before) << flag;
    EXPECT_TRUE(state.failure_records.empty()) << flag;
    EXPECT_FALSE(state.discovery_required) << flag;
  }
}

// Only certain pairs of tool and error text turn discovery on, and the match is by exact case.
TEST(FailureRecording, MissingFilesRequireDiscovery) {
  struct Case {
    const char* tool;
    const char* error;
    bool required;
  };
  // `read_file` reacts to both the missing path and the missing index entry. The outline and unit
  // search tools react only to the index text, and `list_dir` to neither. `indexed file 5 is
  // empty` shows that the opening words alone are not enough.
  const Case cases[] = {
      {"read_file", "file does not exist: /x", true},
      {"document_outline", "indexed file 5 not found", true},
      {"search_document_units", "indexed file 5 was not found in the index", true},
      {"read_file", "indexed file 5 not found", true},
      {"document_outline", "indexed file 5 is empty", false},
      {"document_outline", "file does not exist: /x", false},
      {"list_dir", "indexed file 5 not found", false},
      {"read_file", "File does not exist: /x", false},
  };
  for (const Case& c : cases) {
    ToolRecoveryState state;
    json output = error(c.error);
    record_tool_outcome(state, c.tool, {{"file_id", 5}}, output, false);
    EXPECT_EQ(state.discovery_required, c.required) << c.tool << ": " << c.error;
  }
}

// The same tool with the same arguments maps to one key, so a second failure replaces the first
// record even when its class differs: here a stale document becomes an argument error.
TEST(FailureRecording, OneRecordPerRequestHoldingTheLatestOutput) {
  ToolRecoveryState state;
  const json arguments = {{"path", "/deck.pptx"}};
  json first = error("Presentation changed outside the editor");
  record_tool_outcome(state, "edit_presentation", arguments, first, false);
  // Planted by hand to show that the new output replaces the old one whole. If the two were
  // merged, this counter would survive.
  state.failure_records.begin()->second.output["recovery"]["suppressed_repeats"] = 1;
  json second = error("slide 9 does not exist");
  record_tool_outcome(state, "edit_presentation", arguments, second, false);

  ASSERT_EQ(state.failure_records.size(), 1u);
  const FailureRecord& record = state.failure_records.begin()->second;
  EXPECT_EQ(record.tool_name, "edit_presentation");
  // The target is the path behind a `file:` prefix. It is what links a failed edit to a later
  // inspection of the same deck.
  EXPECT_EQ(record.target, "file:/deck.pptx");
  EXPECT_EQ(record.output["error"], "slide 9 does not exist");
  EXPECT_FALSE(record.output["recovery"].contains("suppressed_repeats"));
  // Changes the caller's object after recording. A record that shared it would show the new text.
  second["error"] = "changed later";
  EXPECT_EQ(record.output["error"], "slide 9 does not exist") << "the record is its own copy";
}

// Failures recorded before each success of the refresh table, by label.
struct RecordedFailure {
  const char* label;
  const char* tool;
  json arguments;
  json output;
};

// Nine failures, each under its own request key, some refreshable and some not. Pairs on one
// target, such as the two deck edits and the two `t1` calls, show that the target alone does not
// decide what is cleared.
std::vector<RecordedFailure> recorded_failures() {
  // Builds a desktop failure that lists the apps it touched. These are later compared with the
  // apps that a successful call observed.
  const auto desktop = [](const char* text, json affected) {
    return json{{"error", text}, {"host_activity", {{"affected_apps", std::move(affected)}}}};
  };
  // This one names `Mail` as affected, yet it must outlive any observation of Mail, because a cell
  // without executable code is corrected by new code and not by a fresh look.
  json no_effect = cell_without_effect();
  no_effect["host_activity"]["affected_apps"] = {"Mail"};
  return {
      {"read /a", "read_file", {{"path", "/a"}}, error("permission denied")},
      {"deck changed",
       "edit_presentation",
       {{"path", "/deck.pptx"}, {"slide", 1}},
       error("Presentation changed outside the editor")},
      {"deck arguments", "edit_presentation", {{"path", "/deck.pptx"}, {"slide", 2}}, error("slide 2 is locked")},
      {"tab state", "browser", {{"tab_id", "t1"}, {"action", "click"}}, coded("stale", "element_not_found")},
      {"tab capability", "browser", {{"tab_id", "t1"}, {"action", "type"}}, coded("gone", "extension_disconnected")},
      {"other tab", "browser", {{"tab_id", "t2"}, {"action", "click"}}, coded("stale", "element_not_found")},
      {"desktop mail+notes", "cua_repl", {{"code", "a"}}, desktop("failed", {"Mail", "Notes"})},
      {"desktop none", "cua_repl", {{"code", "b"}}, desktop("failed", json::array())},
      {"desktop no effect", "cua_repl", {{"code", "c"}}, no_effect},
  };
}

// Every case starts from all nine failures, applies one success and compares the labels that
// disappeared. A failure goes only if it is refreshable, the success counts as an observation, and
// both concern the same target.
TEST(SuccessRefresh, FreshObservationsClearRefreshableFailuresOfTheirTarget) {
  struct Case {
    const char* label;
    const char* tool;
    json arguments;
    json output;
    // The labels of the failures this success must clear. An empty set means that all nine stay.
    std::set<std::string> removed;
  };
  // For files, viewing an image clears a failed read of the same path, but listing it does not. In
  // the browser, observe, click, navigate and `wait_for_load` refresh a tab, while a screenshot or
  // a wait for text does not, and the same tab id under another `browser_instance` is a different
  // target. On the desktop, every affected app must be among the observed ones: Mail alone is not
  // enough for Mail and Notes. The failure with an empty list of affected apps is not cleared
  // either, though an empty list would pass a plain subset test.
  const Case cases[] = {
      {"read of the same path", "read_file", {{"path", "/a"}}, {{"content", "x"}}, {"read /a"}},
      {"image view of the same path", "view_image", {{"path", "/a"}}, json::object(), {"read /a"}},
      {"read naming no target", "read_file", json::object(), json::object(), {}},
      {"list of the same path", "list_dir", {{"path", "/a"}}, json::object(), {}},
      {"deck inspection", "inspect_presentation", {{"path", "/deck.pptx"}}, json::object(), {"deck changed"}},
      {"tab observed", "browser", {{"tab_id", "t1"}, {"action", "observe"}}, json::object(), {"tab state"}},
      {"tab clicked", "browser", {{"tab_id", "t1"}, {"action", "click"}}, json::object(), {"tab state"}},
      {"tab navigated", "browser", {{"tab_id", "t1"}, {"action", "navigate"}, {"url", "http://b/"}}, json::object(),
       {"tab state"}},
      {"tab loaded anew", "browser", {{"tab_id", "t1"}, {"action", "wait_for_load"}}, json::object(), {"tab state"}},
      {"tab shot", "browser", {{"tab_id", "t1"}, {"action", "screenshot"}}, json::object(), {}},
      {"tab waited on", "browser", {{"tab_id", "t1"}, {"action", "wait"}, {"text", "x"}}, json::object(), {}},
      {"other tab navigated", "browser", {{"tab_id", "t3"}, {"action", "navigate"}}, json::object(), {}},
      {"tab of another instance",
       "browser",
       {{"tab_id", "t1"}, {"action", "observe"}, {"browser_instance", "b2"}},
       json::object(),
       {}},
      {"all affected apps observed",
       "cua_repl",
       {{"code", "d"}},
       {{"host_activity", {{"observed_apps", {"Finder", "Notes", "Mail"}}}}},
       {"desktop mail+notes"}},
      {"one affected app missing", "cua_repl", {{"code", "d"}}, {{"host_activity", {{"observed_apps", {"Mail"}}}}}, {}},
      {"observed apps not a list", "cua_repl", {{"code", "d"}}, {{"host_activity", {{"observed_apps", "Mail"}}}}, {}},
  };
  for (const Case& c : cases) {
    ToolRecoveryState state;
    std::map<std::string, std::string> label_of_key;
    for (const RecordedFailure& failure : recorded_failures()) {
      json output = failure.output;
      record_tool_outcome(state, failure.tool, failure.arguments, output, false);
      // Computes the key the way the recorder does, so that a record missing later can be traced
      // back to its label.
      label_of_key[canonical_call_fingerprint(state, failure.tool, failure.arguments)] = failure.label;
    }
    // Stops unless there are as many records as distinct keys. A label missing after the success
    // was therefore cleared by it, not lost earlier.
    ASSERT_EQ(state.failure_records.size(), label_of_key.size());
    json output = c.output;
    record_tool_outcome(state, c.tool, c.arguments, output, true);
    EXPECT_EQ(output, c.output) << c.label << ": a success is never changed";
    std::set<std::string> removed;
    for (const auto& [key, label] : label_of_key) {
      // A key that is gone from the records marks a cleared failure.
      if (!state.failure_records.contains(key)) removed.insert(label);
    }
    EXPECT_EQ(removed, c.removed) << c.label;
  }
}

// A success may add to the ids the conversation has seen, but only integer ids in the signed
// 64-bit range, and only from tools that discover files.
TEST(SuccessRefresh, DiscoveriesAddIntegerFileIds) {
  // This is 2^63, the smallest value that no longer fits a signed 64-bit id. The cast comes before
  // the addition, since adding 1 to the signed maximum would overflow.
  constexpr std::uint64_t kAboveSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  struct Case {
    const char* label;
    const char* tool;
    json output;
    std::set<std::int64_t> observed;
    // The count expected afterwards. It starts at 2 and drops to 0 only when an id is new, so
    // seeing id 3 again leaves it at 2.
    std::uint64_t rejections;
  };
  // In the search row, `results` yields only 1, because `"2"` is text and the bare 3 is not an
  // object. `files` adds 4 and `citations` adds -5, so with the starting 3 the set is -5, 1, 3, 4.
  // The number 17.0 is stored as floating point and does not count as an integer. A search answer
  // that is an array at the top level is not looked into.
  const Case cases[] = {
      {"new id", "read_file", {{"file_id", 17}}, {3, 17}, 0},
      {"known id", "document_outline", {{"file_id", 3}}, {3}, 2},
      {"fractional id", "read_file", {{"file_id", 17.0}}, {3}, 2},
      {"id as text", "read_file", {{"file_id", "17"}}, {3}, 2},
      {"id beyond signed range", "read_file", {{"file_id", kAboveSigned}}, {3}, 2},
      {"search lists",
       "query_files",
       {{"results", {{{"file_id", 1}}, {{"file_id", "2"}}, 3}},
        {"files", {{{"file_id", 4}}}},
        {"citations", {{{"file_id", -5}}}}},
       {-5, 1, 3, 4},
       0},
      {"search that is not an object", "semantic_search", json::array({{{"file_id", 9}}}), {3}, 2},
      {"tool that discovers nothing", "list_dir", {{"file_id", 9}}, {3}, 2},
  };
  for (const Case& c : cases) {
    ToolRecoveryState state;
    // Starting with one known id lets a row tell an id that was added from one that was already
    // there.
    state.observed_file_ids = {3};
    state.unobserved_file_id_rejections = 2;
    json output = c.output;
    record_tool_outcome(state, c.tool, json::object(), output, true);
    EXPECT_EQ(state.observed_file_ids, c.observed) << c.label;
    EXPECT_EQ(state.unobserved_file_id_rejections, c.rejections) << c.label;
  }
}

}  // namespace
}  // namespace tarvo::assistant
