#pragma once

// The render_ui tool: the model attaches a visual or interactive view to its
// answer as one UI spec. The UI schema is both the tool's parameters and
// the reference every spec is checked against, and its strict form is the
// visual of the structured answer contract.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assistant/answer/ui_spec_schema.hpp"
#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

// The description names example.com as the placeholder the model must never use.
inline constexpr std::string_view kRenderUiDescription =
    R"txt(Compose a visual or interactive answer inside general Q&A, without requiring an explicit UI request. Use a diagram for concepts, mechanisms, relationships, process or cause/effect when it aids understanding. REQUIRED ENVELOPE: {title, summary, blocks:[{type, title, ...block fields}]}. Put parameters and outputs INSIDE a calculator block, never at response level. Example: {"title":"Study time","summary":"Adjust your study schedule.","blocks":[{"type":"calculator","title":"Weekly time","parameters":[{"id":"sessions","label":"Sessions","min":1,"max":7,"step":1,"value":3}],"outputs":[{"label":"Minutes","expression":"sessions*30","unit":"min"}]}]}. Diagram example: {"title":"Switch","summary":"A control signal connects the current path.","blocks":[{"type":"diagram","title":"Current path","id":"mode","nodes":[{"id":"switch","label":"Switch","symbol":"switch"},{"id":"load","label":"Output"}],"edges":[{"id":"path","from":"switch","to":"load"}],"states":[{"id":"off","label":"OFF","description":"The path is blocked.","active_nodes":[],"active_edges":[]},{"id":"on","label":"ON","description":"Current can flow.","active_nodes":["switch","load"],"active_edges":["path"]}]}]}. IDs use only ASCII letters, digits and underscores (for example row_spmv, not row-spmv); node and edge IDs must be unique and all references must match exactly. Use null for unused optional fields. Diagram nodes use box, circle or switch symbols; edges reference node IDs. Optional states toggle highlighted nodes/edges and explanation text. A switch symbol is CLOSED when its node is in active_nodes and OPEN otherwise: exclude it in an OFF/blocked state. Use box for decisions that are not physical switches. Include a caption distinguishing an analogy from a full circuit or physical model. Omit states for a static labeled diagram. Up to 9 nodes, 16 edges and 6 states; keep labels short and use node descriptions for detail. Also supports side-by-side comparisons, numeric bar/line charts, timelines, checklists and forms. Comparison columns lists DATA headings only; row.label supplies the leading column. Example: columns:["A","B"], rows:[{label:"Cost",values:["Low","High"]}]. Do not add Item or Criterion to columns. Every row.values length must equal columns length. Reason and verify first; retrieve when needed for factual sources. In Automatic layout, decide whether a visual materially helps this particular answer; no topic or attachment automatically requires one. When you choose a visual, include it in the current turn, including ordinary concept questions or attached-slide explanations. Text-first ordering is optional and must never prevent a chosen visual. Decide whether state controls help the user explore meaningful alternative cases; static diagrams are valid when interaction adds little value. Single facts, greetings and translations normally stay text. No HTML/JavaScript/SVG strings. Include a self-contained summary, units and assumptions. sources and actions are OPTIONAL response-level arrays. Omit sources for general knowledge, self-contained calculators or user-supplied data; never invent citations or use example.com as a placeholder. Actions stage a visible follow-up message for the user to send; they never execute external tasks. Calculator expressions support + - * / ^ parentheses and sqrt, abs, sin, cos, log, exp. Unique ASCII control IDs. Match the user's language. The host saves controls in this chat only. If validation fails, repair the indicated field and retry; do not abandon the interactive request for plain text.)txt";

// The opening of the description as built, and what replaces it when the
// user chose the Simple response layout.
inline constexpr std::string_view kRenderUiAutomaticLayoutPassage =
    R"txt(Compose a visual or interactive answer inside general Q&A, without requiring an explicit UI request. Use a diagram for concepts, mechanisms, relationships, process or cause/effect when it aids understanding.)txt";
inline constexpr std::string_view kRenderUiSimpleLayoutPassage =
    R"txt(The user chose Simple response layout. Do not call render_ui for ordinary Q&A, concept definitions or explanations. Use this tool ONLY when the user explicitly asks for an interactive interface or visualization in this message.)txt";

// name "render_ui", kRenderUiDescription, ui_spec_schema() as parameters (the
// request carries its ui_schema_to_strict form).
ToolDefinition render_ui_tool_definition();

// `description` with the automatic-layout passage replaced by the Simple
// layout wording; unchanged when the passage is not there.
std::string render_ui_simple_layout_description(std::string_view description);

}  // namespace tarvo::assistant
