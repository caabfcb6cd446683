/*
 * Resolves tool names from request JSON and tests them against a name set or a tool choice.
 * Wrongly typed members count as absent, so a malformed choice falls through to the next rule.
 */
#include "assistant/turn/tool_definition_checks.hpp"

#include "common/json/json_member.hpp"

namespace tarvo::assistant {
namespace {

// An "allowed_tools" entry names a tool by "name", or, lacking a string
// name, by "type"; an entry with a different name is not tried by its type.
bool allowed_tools_admit(const nlohmann::json& choice, std::string_view name) {
  const auto tools = choice.find("tools");
  // A list that is missing or no array admits nothing, unlike a missing choice, which admits every
  // tool.
  if (tools == choice.end() || !tools->is_array()) return false;
  for (const auto& entry : *tools) {
    if (const auto* entry_name = common::json_string_member(entry, "name")) {
      if (*entry_name == name) return true;
      continue;
    }
    const auto* entry_type = common::json_string_member(entry, "type");
    if (entry_type && *entry_type == name) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> tool_definition_name(const nlohmann::json& definition) {
  // The view points into the definition's own string, so the definition must outlive it and stay
  // unchanged.
  if (const auto* name = common::json_string_member(definition, "name")) return *name;
  if (const auto* type = common::json_string_member(definition, "type")) return *type;
  return std::nullopt;
}

bool tool_def_in_name_set(const std::unordered_set<std::string>& names, const nlohmann::json& definition) {
  const auto name = tool_definition_name(definition);
  return name && names.contains(std::string(*name));
}

bool tool_choice_admits(const nlohmann::json& tool_choice, std::string_view name) {
  // Any string but "none" leaves all tools open.
  if (tool_choice.is_string()) return tool_choice.get_ref<const std::string&>() != "none";
  if (!tool_choice.is_object()) return true;
  const auto* type = common::json_string_member(tool_choice, "type");
  if (type == nullptr) return true;
  if (*type == "allowed_tools") return allowed_tools_admit(tool_choice, name);
  // A string name outranks the type: {"type":"function","name":"x"} admits only "x", while
  // {"type":"web_search"} admits "web_search".
  if (const auto* choice_name = common::json_string_member(tool_choice, "name")) return *choice_name == name;
  return *type == name;
}

}  // namespace tarvo::assistant
