#pragma once

// The capability route of a chat turn: what the user's newest message asks
// for, read from its text alone (English and Chinese keyword tables and
// patterns, no model call), and what follows for the turn's tools: the
// allow-list of its requests, the hosted web-search tool, and the browser
// tool when the browser is not ready.
//
//   const ChatCapabilityRoute route = route_chat_capability(text, history);
//   trace_route_selected(route, computer_use_available);
//   auto allowed = route_tool_selection(tools, route, web_search_switch);
//   add_web_search_tool(request_tools, web_search_switch, route);

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/offer/tool_definition.hpp"
#include "assistant/routing/browser_surface.hpp"
#include "memory/conversations/message_record.hpp"

namespace tarvo::assistant {

struct ChatCapabilityRoute {
  // The message explicitly asks to operate a desktop application or a
  // browser surface.
  bool explicit_app_interaction = false;
  // The answer depends on the user's private state inside an application
  // (messages, mail, calendar, dashboards).
  bool private_app_state = false;
  // The message is about the user's own local files.
  bool local_artifact = false;
  // The message asks to create or edit a file of a named document format.
  bool artifact_authoring = false;
  // The user restricted the answer to supplied or local material, or forbade
  // browsing or web search.
  bool external_sources_forbidden = false;
  // A browser was mentioned only as refused and none was chosen.
  bool browser_negated = false;
  // The message asks for current public information from the web.
  bool public_web_research = false;
  // The browser surface the turn must use; none without a browser route.
  std::optional<BrowserProvider> browser_provider{};
  // The message asks to remember something, to recall what was said or to
  // search the past exchanges: the memory tools are offered whatever else
  // the route allows.
  bool memory_request = false;

  bool operator==(const ChatCapabilityRoute&) const = default;

  bool browser_selected() const { return browser_provider.has_value(); }
  // The turn is a computer-use task: no browser, computer use switched on,
  // and an app to operate or private app state to read.
  bool computer_use_selected(bool computer_use_available) const;
  // The hosted web search may be offered: no private state, no restriction,
  // and with a browser only for authoring; without one, no app to operate
  // and either no local files, or authoring, or public research.
  bool web_search_eligible() const;
};

// The route of one message, from its text alone.
ChatCapabilityRoute message_capability_route(std::string_view text);

// The route of the newest user message `text`, with `history` the
// conversation's messages oldest first. A message that carries a browser
// task on ("继续", "resume browser control") after an answer whose tool
// calls used the browser goes on in the browser (provider auto), unless it
// refuses the browser or picks one itself.
ChatCapabilityRoute route_chat_capability(std::string_view text, std::span<const memory::Message> history);

// Logs "chat capability route selected" at info level on the logger
// "tarvo::assistant::chat" with the route's flags (browser_negated aside),
// the switch, the provider's name when one was chosen, and the derived
// browser_selected, computer_use_selected and web_search_eligible.
void trace_route_selected(const ChatCapabilityRoute& route, bool computer_use_available);

// The names the turn's requests may call, in the order of `tools` (the
// catalogue order) with "web_search" last; none when the route sets no
// limit. Local files and authoring get the authoring tools (with the
// browser when the switch is on and authoring may browse), a chosen browser
// the browser tools, an app or private state the computer-use tools;
// render_ui always joins these. A route that only forbids outside sources
// allows every tool but the image fetchers and the browser.
std::optional<std::vector<std::string>> route_tool_selection(const std::vector<ToolDefinition>& tools,
                                                             const ChatCapabilityRoute& route, bool web_search_switch);

// Appends {"type": "web_search"} to a request's tools when the switch is on
// and the route is eligible for web search.
void add_web_search_tool(std::vector<nlohmann::json>& tools, bool web_search_switch, const ChatCapabilityRoute& route);

// Removes every tool named "browser" unless `keep`.
void drop_browser_tool(std::vector<ToolDefinition>& tools, bool keep);

}  // namespace tarvo::assistant
