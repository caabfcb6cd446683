/*
 * Builds three independent entries: update_plan takes a list of steps with their status, cua_repl
 * a string of code, and convert_file a source file and a target format. The name and texts of
 * cua_repl come from the cua_client constants, so a change there changes this entry with it.
 */
#include "assistant/chat/catalogue/plan_tools.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"
#include "cua/client/turn/cua_repl.hpp"

namespace tarvo::assistant {

using nlohmann::json;

// A plan has at least one step, and a step needs both fields. The schema looks at steps singly, so
// two of them may be in_progress at once.
ToolDefinition update_plan_tool_definition() {
  const json step =
      object_schema(json::array({"step", "status"}),
                    {{"step", {{"type", "string"}}},
                     {"status", {{"type", "string"}, {"enum", json::array({"pending", "in_progress", "completed"})}}}});
  return catalogue_entry(
      "update_plan", kUpdatePlanDescription,
      object_schema(json::array({"steps"}), {{"steps", {{"type", "array"}, {"minItems", 1}, {"items", step}}}}));
}

ToolDefinition cua_repl_tool_definition() {
  return catalogue_entry(
      cua_client::kCuaReplName, cua_client::kCuaReplDescription,
      object_schema(json::array({"code"}),
                    {{"code", described_property("string", cua_client::kCuaReplCodeDescription)}}));
}

ToolDefinition convert_file_tool_definition() {
  // The enum is added afterwards because described_property sets just the type and description.
  // Matching is exact: "pdf" passes, while ".pdf" and "PDF" are refused.
  json target_ext = described_property("string", R"(Target extension WITHOUT the dot, e.g. "docx", "pdf", "md".)");
  target_ext["enum"] = json::array({"md", "txt", "html", "csv", "docx", "pdf", "pptx", "xlsx", "rtf"});
  return catalogue_entry(
      "convert_file", kConvertFileDescription,
      object_schema(json::array({"source", "target_ext"}),
                    {{"source", described_property("string", "Path to the existing file (absolute or ~/...).")},
                     {"target_ext", target_ext},
                     {"target_path", described_property("string",
                                                        "Optional explicit destination path. Default: "
                                                        "same dir + same stem + new ext.")},
                     {"overwrite", described_property("boolean", "Replace an existing target. Default false.")}}));
}

}  // namespace tarvo::assistant
