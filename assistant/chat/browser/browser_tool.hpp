#pragma once

// The browser catalogue entry: Chrome or Edge operated through the Tarvo
// browser extension. The schema requires only the action and the provider;
// what each action needs besides is checked by the browser rules of the
// argument check. The handler owns the turn's session owner key, which names
// the conversation's browser session.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kBrowserDescription =
    R"txt(Operate Chrome or Edge through the Tarvo Browser extension in this same agent. Use list_tabs to discover browser_instance and existing tabs, open_tab for a dedicated task window, or claim_tab for a user tab (requires approval). At task completion the host closes agent-created tabs and releases borrowed user tabs. On a follow-up, list tabs and open a new task tab or request approval to claim a user tab; do not reuse completed task handles. Observe before acting; stable element_id values survive supplementary reads within the same document. Use frame_id/locator and expect for precise targets. Observe reports coverage, frame gaps, truncation and pagination. Use include_ax for inaccessible/shadow controls. After navigation observe again. User activity pauses input; resume_tab requires user confirmation and must only be requested after the user agrees to return control. A structured error with effect_state unknown requires observation and outcome verification, never automatic replay. Download requires the claimed tab_id and an observed HTTP(S) link URL; use the returned download_id with download_status and verify complete. Existing user tabs cannot be closed. Use typed select_option/check, wait with locator/text, modifier keys such as Control+a, hover/drag (drag with files drops approved paths on to_element_id), dialog, and approved attachment/workspace paths for upload. Never bypass this browser tool using shell/CDP or invent tool calls in text.)txt";

// The session a call without an owner key runs in.
inline constexpr std::string_view kDefaultBrowserOwnerKey = "default";

ToolDefinition browser_tool_definition(std::optional<std::string> owner_key);

// The entry's handler: owns `owner_key` and runs `run` with it, or with
// "default" when it is absent.
std::shared_ptr<const ToolHandler> browser_tool_handler(std::optional<std::string> owner_key, SessionToolExecutor run);

}  // namespace tarvo::assistant
