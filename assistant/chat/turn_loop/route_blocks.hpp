#pragma once

// The instruction texts a chat turn adds once its message has a capability
// route: which workflow the host chose for the task, which skill the host
// has already loaded for it (computer use, a browser surface, or the skills
// of the requested document formats). Each is absent when the route does not
// call for it; texts use line feeds and have no final one.
//
//   if (auto block = selected_workflow_block(text)) developer_text += *block;

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/offer/tool_definition.hpp"
#include "assistant/routing/capability_route.hpp"
#include "store/connection.hpp"

namespace tarvo::assistant {

// The full text of the turn's skill `name` as the skills registry holds it;
// none when the registry has no such skill.
using TurnSkillLookup = std::function<std::optional<std::string>(store::Connection&, std::string_view name)>;

// The body of the turn's skill `name` (found by name or alias among the
// built-in skills and the skill folders of the turn's roots); none when the
// turn has no such skill or its roots cannot be read.
std::optional<std::string> find_turn_skill(store::Connection& connection, std::string_view name);

// The workflow the host chose for a request about local files or for an
// authored document: "source-constrained-authoring" when authoring is
// limited to the user's own or private sources, "researched-artifact" for
// authoring and for local files with public research, "local-artifact"
// otherwise. None for other requests. The route is the message's own,
// without the browser continuation.
std::optional<std::string> selected_workflow_block(std::string_view text);

// The computer-use skill, loaded by the host for a message that operates an
// app or reads private app state without a browser, while computer use is
// switched on.
std::optional<std::string> computer_use_skill_block(store::Connection& connection, std::string_view text,
                                                    const TurnSkillLookup& find_skill = find_turn_skill);

// The browser skill with the chosen provider, for a route with a browser.
std::optional<std::string> browser_or_cua_route(store::Connection& connection, const ChatCapabilityRoute& route,
                                                const TurnSkillLookup& find_skill = find_turn_skill);

// For an authoring request, the skills of its document formats ("documents"
// for docx, "presentations" for pptx, "spreadsheets" for xlsx, "pdf" for
// pdf; none for rtf and md), each read through the consult_skill handler
// with {"name": skill} and inserted as its JSON result; a skill whose call
// fails is left out.
std::optional<std::string> skill_reference_block(store::Connection& connection, std::string_view text);
// The same with the consult_skill entry given.
std::optional<std::string> skill_reference_block(store::Connection& connection, std::string_view text,
                                                 const ToolDefinition& consult_skill);

}  // namespace tarvo::assistant
