/*
 * Builds the entries for the workspace summary, for saving and forgetting memory, and for
 * searching past messages, from two shared schema fragments.
 */
#include "assistant/chat/catalogue/workspace_tools.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Defined before kStringList, which copies it: these constants are initialised from top to bottom.
const json kString = {{"type", "string"}};
const json kStringList = {{"type", "array"}, {"items", kString}};

}  // namespace

ToolDefinition get_workspace_summary_tool_definition() {
  return catalogue_entry("get_workspace_summary", kGetWorkspaceSummaryDescription,
                         object_schema(json::array(), json::object()));
}

ToolDefinition remember_tool_definition() {
  return catalogue_entry("remember", kRememberDescription,
                         object_schema(json::array({"key", "value"}), {{"key", kString}, {"value", kString}}));
}

// Both lists are required, so a call that forgets one kind of memory passes an empty array for the
// other.
ToolDefinition forget_memory_tool_definition() {
  return catalogue_entry("forget_memory", kForgetMemoryDescription,
                         object_schema(json::array({"topic_keys", "preference_keys"}),
                                       {{"topic_keys", kStringList}, {"preference_keys", kStringList}}));
}

// limit may be left out; the schema sets neither a default nor a range for it.
ToolDefinition search_past_messages_tool_definition() {
  return catalogue_entry("search_past_messages", kSearchPastMessagesDescription,
                         object_schema(json::array({"query"}), {{"query", kString}, {"limit", {{"type", "integer"}}}}));
}

}  // namespace tarvo::assistant
