/*
 * Decides whether a tool call may run and builds the refusal text when it may not. One tool is
 * handed to the interface-spec compiler alone; the others pass the schema check first, and a
 * browser call then meets the rule looked up by its action. The inner checks return only a path
 * and a message, and the entry points wrap that text once. Nothing is kept between calls except
 * constant rules and a schema built on first use.
 */
#include "assistant/chat/arguments/tool_argument_checks.hpp"

#include <array>

#include "assistant/answer/ui_spec.hpp"
#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/arguments/schema_check.hpp"
#include "assistant/chat/arguments/tool_arguments.hpp"
#include "common/json/json_member.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// What a browser action needs besides its schema. The browser host would
// fail these calls anyway, but only after a round trip and with words the
// model cannot act on.
struct BrowserActionRule {
  std::string_view action;
  bool needs_tab = true;
  // "text" and "files" also pick their own tests in check_browser_action; other names get the
  // general presence test.
  std::string_view member{};  // a further member the action needs, if any
  bool needs_element = false;
};

// The size is written out, so a new row needs the count raised with it. A count too high would pad
// the table with rules that have an empty action.
constexpr std::array<BrowserActionRule, 15> kBrowserActionRules = {{
    {"hello", false},
    {"open_tab", false},
    {"list_tabs", false},
    {"stop_session", false},
    {"download_status", false, "download_id"},
    {"type", true, "text", true},
    {"drag", true, "to_element_id", true},
    {"check", true, "checked", true},
    {"press", true, "key"},
    {"click", true, {}, true},
    {"hover", true, {}, true},
    {"upload", true, "files", true},
    {"navigate", true, "url"},
    {"download", true, "url"},
    {"select_option", true, "value", true},
}};

// Every other action, and a call without one, works on a tab.
constexpr BrowserActionRule kOtherBrowserAction{};

// The result refers to a constant with static lifetime, so callers may hold it. Names are compared
// exactly, case included.
const BrowserActionRule& browser_action_rule(std::string_view action) {
  for (const BrowserActionRule& rule : kBrowserActionRules) {
    if (rule.action == action) return rule;
  }
  return kOtherBrowserAction;
}

bool blank(const std::string& text) { return common::trim_white_space(text).empty(); }

// Present, not null, and when a string, not blank; any other kind counts.
bool has_needed_member(const json& arguments, std::string_view key) {
  const json* value = common::json_member(arguments, key);
  if (value == nullptr || value->is_null()) return false;
  // A false or a 0 counts as given, so "check" with {"checked": false} passes.
  return !value->is_string() || !blank(value->get_ref<const std::string&>());
}

bool has_element_target(const json& arguments) {
  if (const std::string* element = common::json_string_member(arguments, "element_id"); element && !blank(*element)) {
    return true;
  }
  const json* locator = object_argument(arguments, "locator");
  if (locator == nullptr) return false;
  // One nonblank string directly inside the locator is enough, under whatever key: {"role": "",
  // "name": "Save"} passes, while {"index": 2} does not.
  for (const json& value : *locator) {
    if (value.is_string() && !blank(value.get_ref<const std::string&>())) return true;
  }
  return false;
}

std::string needed_for_action(std::string_view member, std::string_view action) {
  std::string text = "$.";
  text += member;
  text += ": required for browser action ";
  text += action;
  return text;
}

// The first browser rule the call breaks, as a checker-style text.
tl::expected<void, std::string> check_browser_action(const json& arguments) {
  const std::string* given = common::json_string_member(arguments, "action");
  const std::string_view action = given == nullptr ? std::string_view{} : std::string_view(*given);
  const BrowserActionRule& rule = browser_action_rule(action);
  // The order tab, member, element decides which lack is reported, since only the first one is
  // returned.
  if (rule.needs_tab && !has_needed_member(arguments, "tab_id")) {
    return tl::unexpected(needed_for_action("tab_id", action));
  }
  if (rule.member == "text") {
    // Only the kind is tested, because typing "" is allowed and the general test would refuse a
    // blank string.
    if (common::json_string_member(arguments, "text") == nullptr) return tl::unexpected(std::string(kTypeTextRequired));
  } else if (rule.member == "files") {
    // An empty array would pass the general presence test, so the length is checked here.
    const json* files = common::json_member(arguments, "files");
    if (files == nullptr || !files->is_array() || files->empty()) {
      return tl::unexpected(std::string(kUploadFilesRequired));
    }
  } else if (!rule.member.empty() && !has_needed_member(arguments, rule.member)) {
    return tl::unexpected(needed_for_action(rule.member, action));
  }
  // Files dropped on to_element_id come from outside the page: no element
  // is dragged.
  const bool drops_files = action == "drag" && common::json_member(arguments, "files") != nullptr;
  // A "drag" with "files" needs no source element, but "upload" still does although it carries
  // files too.
  if (rule.needs_element && !drops_files && !has_element_target(arguments)) {
    return tl::unexpected(std::string(kElementTargetRequired));
  }
  return {};
}

// "$.url: required for browser action navigate" becomes "Tool arguments invalid at $.url: required
// for browser action navigate. No tool was executed".
std::string refusal(const std::string& checker_text) {
  std::string text(kArgumentsInvalidPrefix);
  text += checker_text;
  text += kNoToolExecutedSuffix;
  return text;
}

// Built once, on the first call, and shared afterwards. "diff" is not listed as required because
// that depends on "type", which check_patch_operation tests itself.
const json& patch_operation_schema() {
  static const json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::array({"type", "path"})},
      {"properties",
       {{"type", {{"type", "string"}, {"enum", json::array({"create_file", "update_file", "delete_file"})}}},
        {"path", {{"type", "string"}, {"minLength", 1}}},
        {"diff", {{"type", "string"}}}}},
  };
  return schema;
}

}  // namespace

tl::expected<void, std::string> validate_tool_call_arguments(const ToolDefinition& tool, const json& arguments) {
  if (tool.name == "render_ui") {
    if (auto compiled = compile_ui_spec(arguments); !compiled) return tl::unexpected(std::move(compiled.error()));
    return {};
  }
  // The parameters are dereferenced unchecked, so each tool that gets here must have them set.
  // They are passed twice, as the schema to apply and as the root for "$ref".
  if (auto checked = tool_args_validate(arguments, *tool.parameters, *tool.parameters, "$"); !checked) {
    return tl::unexpected(refusal(checked.error()));
  }
  if (tool.name != "browser") return {};
  if (auto checked = check_browser_action(arguments); !checked) return tl::unexpected(refusal(checked.error()));
  return {};
}

tl::expected<void, std::string> check_patch_operation(const json& operation) {
  const json& schema = patch_operation_schema();
  if (auto checked = tool_args_validate(operation, schema, schema, "$"); !checked) {
    return tl::unexpected(refusal(checked.error()));
  }
  const std::string* type = common::json_string_member(operation, "type");
  // An empty diff is accepted, as only its being a string counts. {"type": "delete_file", "path":
  // "a.txt"} passes, and the same with "create_file" is refused at $.diff.
  if ((type == nullptr || *type != "delete_file") && common::json_string_member(operation, "diff") == nullptr) {
    return tl::unexpected(refusal(std::string(kPatchDiffRequired)));
  }
  return {};
}

}  // namespace tarvo::assistant
