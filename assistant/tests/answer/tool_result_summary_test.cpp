// The summary a turn keeps of each tool output: compaction of long values,
// and the members a few tools keep whole because later steps read them.

#include "assistant/answer/tool_result_summary.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

json numbers(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) list.push_back(i);
  return list;
}

TEST(ToolResultSummary, CompactionCutsLongTextsAndCountsLongArrays) {
  // Both members are over the limits for their kind, so the object would change if compaction went
  // into its members.
  const json big_object = {{"rows", numbers(50)}, {"text", repeated("x", 500)}};
  struct Case {
    const char* label;
    json value;
    json expected;
  };
  // The rows sit on both sides of two limits: 120 characters for a text and 5 elements for an
  // array. A cut text keeps its first 120 characters and gains an ellipsis, so 130 accented
  // letters shrink to 120 and not to 60, as a byte count would have it. A long array is replaced
  // by a text with its length.
  const Case cases[] = {
      {"120 characters stay", repeated("a", 120), repeated("a", 120)},
      {"121 characters are cut", repeated("a", 121), repeated("a", 120) + "\u2026"},
      {"characters, not bytes", repeated("\u00e9", 120), repeated("\u00e9", 120)},
      {"multi-byte text is cut between characters", repeated("\u00e9", 130), repeated("\u00e9", 120) + "\u2026"},
      {"5 elements stay whole", json::array({big_object, big_object, big_object, big_object, big_object}),
       json::array({big_object, big_object, big_object, big_object, big_object})},
      {"6 numbers", numbers(6), "[6 items]"},
      {"an object is not entered", big_object, big_object},
      {"number", 3.5, 3.5},
      {"null", nullptr, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_json_value(c.value), c.expected) << c.label;
}

TEST(ToolResultSummary, OutputsAreCompactedMemberByMember) {
  struct Case {
    const char* label;
    std::string tool;
    json output;
    json expected;
  };
  // Either member would be shortened for another tool, which is what makes the render_ui row
  // meaningful.
  const json large_widget = {{"rows", numbers(200)}, {"title", repeated("t", 300)}};
  // For an object the compaction is applied to each direct member, so path stays while content and
  // lines shrink. An output that is itself a text or an array is compacted as one value.
  const Case cases[] = {
      {"render_ui stays whole", "render_ui", large_widget, large_widget},
      {"object members", "read_file", {{"content", repeated("c", 200)}, {"lines", numbers(10)}, {"path", "/w/a.txt"}},
       {{"content", repeated("c", 120) + "\u2026"}, {"lines", "[10 items]"}, {"path", "/w/a.txt"}}},
      {"a text output", "run_shell", repeated("o", 300), repeated("o", 120) + "\u2026"},
      {"an array output", "list", numbers(10), "[10 items]"},
      {"empty object", "list", json::object(), json::object()},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_tool_result(c.tool, c.output), c.expected) << c.label;
}

TEST(ToolResultSummary, WrittenFilesBecomeArtifacts) {
  // Eight paths are over the limit of 5 elements, so a list that comes back whole has escaped
  // compaction.
  const json eight_paths = json::array({"/o/1.png", "/o/2.png", "/o/3.png", "/o/4.png", "/o/5.png", "/o/6.png",
                                        "/o/7.png", "/o/8.png"});
  struct Case {
    const char* label;
    std::string tool;
    json output;
    json expected_artifacts;  // null: no artifacts member beyond the compacted output
  };
  // In the first patch a.txt is added and then updated but is listed once, and the move counts
  // with its target c.txt, not with b.txt. The deletion, the numeric op and the bare string give
  // no path. When no path is left, as in the patch that only deletes, the member is left out and
  // not set to an empty array.
  const Case cases[] = {
      {"patch adds, updates and moves", "apply_patch",
       {{"changes", json::array({{{"op", "add"}, {"path", "a.txt"}},
                                 {{"op", "update"}, {"path", "a.txt"}},
                                 {{"op", "move"}, {"from", "b.txt"}, {"to", "c.txt"}},
                                 {{"op", "delete"}, {"path", "d.txt"}},
                                 {{"op", 1}, {"path", "e.txt"}},
                                 "f.txt"})}},
       json::array({"a.txt", "c.txt"})},
      {"patch without changes", "apply_patch", {{"ok", true}}, nullptr},
      {"patch that only deletes", "apply_patch",
       {{"changes", json::array({{{"op", "delete"}, {"path", "d.txt"}}})}}, nullptr},
      {"conversion target", "convert_file", {{"target", "/w/a.pdf"}, {"source", "/w/a.docx"}},
       json::array({"/w/a.pdf"})},
      {"conversion without a text target", "convert_file", {{"target", 3}}, nullptr},
      {"generated images keep every path", "generate_image", {{"artifacts", eight_paths}}, eight_paths},
      {"other tools compact their own artifacts", "read_file", {{"artifacts", eight_paths}}, "[8 items]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const json summary = summarize_tool_result(c.tool, c.output);
    if (c.expected_artifacts.is_null()) {
      // With null expected, the summary may have an artifacts member only if the output brought
      // one.
      EXPECT_EQ(summary.contains("artifacts"), c.output.contains("artifacts"));
    } else {
      EXPECT_EQ(summary["artifacts"], c.expected_artifacts);
    }
  }
  // A compacted artifacts member of the output itself stays as compacted.
  const json patched = summarize_tool_result("apply_patch", {{"artifacts", eight_paths}});
  EXPECT_EQ(patched["artifacts"], "[8 items]");
  // A summary that is not an object never receives artifacts.
  EXPECT_EQ(summarize_tool_result("generate_image", json("/o/1.png")), json("/o/1.png"));
}

TEST(ToolResultSummary, LocationToolsKeepTheirLocationsWhole) {
  // 20 characters of prefix and 200 of path make 220, well over the text limit.
  const std::string long_url = "https://example.com/" + repeated("p", 200);
  const json cells = numbers(20);
  // notes is as oversized as the locations but is not one of them, so it shows that the exemption
  // goes by member and does not cover the whole output.
  const json output = {{"source_url", long_url},
                       {"cells_in_reading_order", cells},
                       {"path", "/w/a.png"},
                       {"notes", repeated("n", 200)}};
  for (const char* tool : {"download_image", "verify_document", "inspect_pdf_images"}) {
    const json summary = summarize_tool_result(tool, output);
    EXPECT_EQ(summary["source_url"], long_url) << tool;
    EXPECT_EQ(summary["cells_in_reading_order"], cells) << tool;
    EXPECT_EQ(summary["notes"], repeated("n", 120) + "\u2026") << tool;
    // A member missing from the output is not added to the summary, not even as null.
    EXPECT_FALSE(summary.contains("qa_dir")) << tool;
  }
  // Another tool gets the plain cut. Taking 120 bytes with substr equals 120 characters here
  // because the URL is pure ASCII.
  EXPECT_EQ(summarize_tool_result("read_file", output)["source_url"], long_url.substr(0, 120) + "\u2026");
}

TEST(ToolResultSummary, ComputerUseSummaryKeepsOnlyTrustedDiagnostics) {
  // The two records differ in provenance alone, so that member decides between keeping the record
  // and dropping it.
  const json recognised = {{"schema", 1}, {"provenance", "native_host"}, {"kind", "app_not_found"},
                           {"method", "resolveApp"}};
  const json unrecognised = {{"schema", 1}, {"provenance", "kernel"}, {"kind", "app_not_found"},
                             {"method", "resolveApp"}};
  // The error is 23 + 40 * 6 = 263 characters long, so a fixed text, a cut text and the untouched
  // text can be told apart in the summary.
  auto cell = [](std::string kind, std::string phase, int host_calls) {
    return json{{"error", "SyntaxError at line 3: " + repeated("trace ", 40)},
                {"execution_diagnostic", {{"schema", 1}, {"kind", kind}, {"phase", phase}, {"line", 3}, {"column", 1}}},
                {"host_activity", {{"host_calls", host_calls}}}};
  };

  const json kept = summarize_tool_result("cua_repl", {{"error", "app missing"}, {"host_failure", recognised}});
  EXPECT_EQ(kept["host_failure"], recognised);
  const json dropped = summarize_tool_result("cua_repl", {{"error", "app missing"}, {"host_failure", unrecognised}});
  // An unrecognised record disappears altogether; it is not kept in compacted form.
  EXPECT_FALSE(dropped.contains("host_failure"));

  struct Case {
    const char* label;
    json output;
    std::string code;
    std::string error;
  };
  // For these kinds a fixed sentence replaces the error, so none of the cell's own text reaches
  // the summary through it. The code need not equal the kind: syntax_error becomes
  // javascript_syntax_error. With host_calls at 2 instead of 0 the sentence grows by a warning
  // against running the cell again.
  const Case cases[] = {
      {"no code", cell("no_executable_code", "preflight", 0), "no_executable_code",
       "CUA cell contains no executable code"},
      {"syntax error", cell("syntax_error", "evaluation", 0), "javascript_syntax_error",
       "CUA JavaScript syntax error; source omitted"},
      {"syntax error after host calls", cell("syntax_error", "evaluation", 2), "javascript_syntax_error",
       "CUA JavaScript syntax error; source omitted. Earlier host calls may have taken effect; observe affected state "
       "before any new input. Never replay this cell."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const json summary = summarize_tool_result("cua_repl", c.output);
    EXPECT_EQ(summary["code"], c.code);
    EXPECT_EQ(summary["error"], c.error);
    // The diagnostic keeps the kind it came with, even where the code has another name.
    EXPECT_EQ(summary["execution_diagnostic"]["kind"], c.output["execution_diagnostic"]["kind"]);
  }
  // A diagnostic outside the two trusted shapes is only compacted.
  const json runtime_error = cell("runtime_error", "evaluation", 0);
  // Same shape as the syntax error and different in kind alone, yet it gets no code and its error
  // is merely cut.
  const json untrusted = summarize_tool_result("cua_repl", runtime_error);
  EXPECT_FALSE(untrusted.contains("code"));
  EXPECT_EQ(untrusted["error"], compact_json_value(runtime_error["error"]));
}

TEST(ToolResultSummary, ComputerUseFailureCarriesTheNativeLinesOfItsError) {
  // This line is 118 characters long, so with the line break the next one starts at character 120.
  // The fields of the second line can therefore be found only in the full error, not in its
  // compacted form.
  const std::string freshness =
      "native_freshness cause=input invalidation_seq=12 observed_seq=11 observation_age_ms=340 event_age_ms=none "
      "input_seq=12";
  // The marker stands in mid-line behind other words, and a semicolon with more text follows the
  // last field.
  const std::string check =
      "click refused: native_check phase=pre_action stage=lookup depth=3 attr=AXRole source=single class=identity "
      "role_state=known subrole_state=absent; more";
  const json both = summarize_tool_result("cua_repl", {{"error", freshness + "\n" + check}});
  EXPECT_EQ(both["native_freshness"]["cause"], "input");
  // The word none in a field is turned into a JSON null.
  EXPECT_EQ(both["native_freshness"]["event_age_ms"], nullptr);
  EXPECT_EQ(both["native_diagnostic"]["role_state"], "known");
  // The marker word alone is not enough: cause has no value here, so nothing is extracted.
  const json neither = summarize_tool_result("cua_repl", {{"error", "plain failure: native_freshness cause"}});
  EXPECT_FALSE(neither.contains("native_freshness"));
  EXPECT_FALSE(neither.contains("native_diagnostic"));
  // The same error under another tool name gets no extra member, so the extraction depends on the
  // tool.
  EXPECT_FALSE(summarize_tool_result("read_file", {{"error", freshness}}).contains("native_freshness"));
}

}  // namespace
}  // namespace tarvo::assistant
