#pragma once

// The catalogue entries for a snapshot of the workspace, saving and
// forgetting personal memory, and full-text search of earlier messages.
// None of their properties carries a description of its own.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kGetWorkspaceSummaryDescription =
    R"txt(Snapshot of the user's workspace: file count, doc-type distribution, roots.)txt";

inline constexpr std::string_view kRememberDescription =
    R"txt(Save a stable preference to long-term memory. Use when the user explicitly teaches you something ("always put screenshots in...", "my preferred name is..."). Key/value are free-form; pick a dotted-path key like 'preferred_destination.screenshots'.)txt";

inline constexpr std::string_view kForgetMemoryDescription =
    R"txt(Forget personal memory only when the user explicitly asks to forget it. Use exact topic_key values returned by recall_memory and saved preference keys from memory context. Do not invent keys or use this for ordinary task requests. Removes derived personal memories and blocks older pending extractions; preserves original conversations. Automatic factual corrections are handled by background learning.)txt";

inline constexpr std::string_view kSearchPastMessagesDescription =
    R"txt(Full-text search across the user's prior chat messages. Use for 'what did I ask you about X yesterday', 'find the conversation where I told you about Y'.)txt";

ToolDefinition get_workspace_summary_tool_definition();
ToolDefinition remember_tool_definition();
ToolDefinition forget_memory_tool_definition();
ToolDefinition search_past_messages_tool_definition();

}  // namespace tarvo::assistant
