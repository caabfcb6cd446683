/*
 * Checks the layer that decides whether a tool call may run: the tool's schema comes first, then
 * extra rules chosen by the tool's name. Browser calls get rules per action, render_ui is handed
 * to the spec compiler, and other tools stop at their schema. Patch operations have a check of
 * their own that shares the same refusal frame. The tables compare whole messages, so both the
 * wording and which rule fires first are fixed here.
 */
#include "assistant/chat/arguments/tool_argument_checks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "assistant/answer/ui_spec.hpp"
#include "assistant/chat/catalogue/search_tools.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Builds the full message from path and reason. The frame has to match the one that schema_refusal
// strips off, or the two helpers would describe different texts.
std::string refused(std::string_view text) {
  return "Tool arguments invalid at " + std::string(text) + ". No tool was executed";
}

// The members of the browser schema the rules read; the real entry declares
// more, which these checks do not touch.
ToolDefinition browser_tool() {
  // Each member starts with an empty schema, which accepts a value of any type. That lets a
  // numeric tab_id or a non-string text pass the schema and reach the browser rules under test.
  json properties = json::object();
  for (const char* name : {"action", "tab_id", "browser_instance", "url", "element_id", "text", "key", "value",
                           "checked", "locator", "to_element_id", "files", "download_id"}) {
    properties[name] = json::object();
  }
  // Replaces the empty schema set by the loop, so action is the one member whose type the schema
  // itself checks.
  properties["action"] = {{"type", "string"}};
  return {.name = "browser",
          .description = "",
          .parameters = {{"type", "object"},
                         {"additionalProperties", false},
                         {"required", json::array({"action"})},
                         {"properties", properties}}};
}

// Rows that break two rules show the order: schema, then the tab, then members particular to the
// action, then the element. So {"action":"type","tab_id":"t"} reports the missing text, although
// element_id is missing too. A string of blanks counts as absent, but the number 7 counts as a
// given tab, and an empty text is valid input for type. A locator helps when it holds some
// nonblank text: role button suffices, index 2 alone does not.
TEST(ValidateToolCallArguments, BrowserActionsNeedTheirMembers) {
  struct Case {
    const char* name;
    const char* arguments;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"click with a blank tab", R"({"action":"click","tab_id":"  ","element_id":"e1"})",
       refused("$.tab_id: required for browser action click")},
      {"click with a numeric tab", R"({"action":"click","tab_id":7,"element_id":"e1"})", ""},
      {"list_tabs needs no tab", R"({"action":"list_tabs"})", ""},
      {"hello alone", R"({"action":"hello"})", ""},
      {"claim_tab needs a tab", R"({"action":"claim_tab"})",
       refused("$.tab_id: required for browser action claim_tab")},
      {"type with empty text", R"({"action":"type","tab_id":"t","text":"","element_id":"e1"})", ""},
      {"type without text, before the element rule", R"({"action":"type","tab_id":"t"})",
       refused("$.text: required string for type; empty string is allowed")},
      {"type with non-string text", R"({"action":"type","tab_id":"t","text":5,"element_id":"e"})",
       refused("$.text: required string for type; empty string is allowed")},
      {"press needs a key", R"({"action":"press","tab_id":"t","key":" "})",
       refused("$.key: required for browser action press")},
      {"press needs no element", R"({"action":"press","tab_id":"t","key":"Enter"})", ""},
      {"upload with no files, before the element rule", R"({"action":"upload","tab_id":"t","files":[]})",
       refused("$.files: upload requires at least one authorized file")},
      {"check with false", R"({"action":"check","tab_id":"t","checked":false,"element_id":"e"})", ""},
      {"download_status without an id", R"({"action":"download_status","download_id":null})",
       refused("$.download_id: required for browser action download_status")},
      {"blank element, locator with a text", R"({"action":"click","tab_id":"t","element_id":" ",
          "locator":{"role":"button","index":2}})",
       ""},
      {"locator of numbers only", R"({"action":"hover","tab_id":"t","locator":{"index":2}})",
       refused("$.element_id: use an observed element_id or a nonempty locator for this action")},
      {"missing action works on a tab", R"({"action":"","tab_id":"t"})", ""},
      {"schema first", R"({"action":"click","tab":"t"})", refused("$.tab: unknown field; remove it")},
  };
  const ToolDefinition browser = browser_tool();
  for (const Case& c : cases) {
    const auto checked = validate_tool_call_arguments(browser, json::parse(c.arguments));
    // Acceptance is turned into the empty string, the same mark the table uses, so a single
    // comparison covers accepted and refused rows.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.name;
  }
}

TEST(ValidateToolCallArguments, OtherToolsAreCheckedByTheirOwnSchemaOnly) {
  const ToolDefinition search = semantic_search_tool_definition();
  // The braces build the object {"k":3}, which is well typed but lacks query, so the refusal comes
  // from the tool's required list.
  EXPECT_EQ(validate_tool_call_arguments(search, {{"k", 3}}).error(), refused("$.query: required field is missing"));
  // The strict form would refuse an omitted k; the tool's own schema allows it, and a null k.
  EXPECT_TRUE(validate_tool_call_arguments(search, {{"query", "q"}, {"k", nullptr}}));
  // No browser rule applies to a tool of another name with an action member.
  const ToolDefinition open{.name = "other", .description = "", .parameters = json::object()};
  // The empty schema accepts the object, and the browser rule would refuse click without a tab.
  // Success therefore shows that the rules are selected by tool name and not by the presence of
  // action.
  EXPECT_TRUE(validate_tool_call_arguments(open, {{"action", "click"}}));
}

TEST(ValidateToolCallArguments, RenderUiIsDecidedByTheSpecCompiler) {
  // Arguments the render_ui schema would refuse reach the compiler, whose
  // text comes back without the argument-error wrapping.
  const ToolDefinition render_ui{
      .name = "render_ui", .description = "", .parameters = {{"type", "object"}, {"properties", json::object()}}};
  const auto checked = validate_tool_call_arguments(render_ui, {{"unknown", 1}});
  ASSERT_FALSE(checked);
  // The expected text comes from running the compiler on the same arguments, so this stays valid
  // when its wording changes and fails if a frame is put around it.
  EXPECT_EQ(checked.error(), compile_ui_spec({{"unknown", 1}}).error());
  EXPECT_TRUE(checked.error().ends_with(kUiRepairHint));
}

// The diff is required for create and update but may be empty, while a null diff is treated like a
// missing one. The type is judged before the diff: move without a diff reports the type. A null
// operation fails as a whole at "$", before its members are looked at.
TEST(CheckPatchOperation, TypesPathsAndDiffs) {
  struct Case {
    const char* name;
    const char* operation;
    std::string error;
  };
  const Case cases[] = {
      {"delete without diff", R"({"type":"delete_file","path":"a.txt"})", ""},
      {"update with an empty diff", R"({"type":"update_file","path":"a.txt","diff":""})", ""},
      {"create without diff", R"({"type":"create_file","path":"a.txt"})",
       refused("$.diff: required string for create_file/update_file")},
      {"create with a null diff", R"({"type":"create_file","path":"a.txt","diff":null})",
       refused("$.diff: required string for create_file/update_file")},
      {"empty path", R"({"type":"delete_file","path":""})", refused("$.path: string violates minLength=1")},
      {"extra member", R"({"type":"delete_file","path":"a","mode":1})", refused("$.mode: unknown field; remove it")},
      {"move", R"({"type":"move","path":"a"})",
       refused(R"($.type: expected one of [String("create_file"), String("update_file"), String("delete_file")])")},
      {"absent operation", "null", refused("$: expected object")},
  };
  for (const Case& c : cases) {
    const auto checked = check_patch_operation(json::parse(c.operation));
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::assistant
