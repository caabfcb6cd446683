/*
 * Turns a message's capability route into instruction text by joining fixed prompt passages with
 * skill bodies or the JSON of a skill call. The functions that are given the message text work out
 * the route themselves, while browser_or_cua_route takes the route its caller has already settled.
 * Each block function checks the route before it loads a skill, and a skill that cannot be loaded
 * leaves its block out instead of failing the turn. No state is kept between calls, so the blocks
 * can be built in any order.
 */
#include "assistant/chat/turn_loop/route_blocks.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "assistant/chat/catalogue/consult_skill_tool.hpp"
#include "assistant/chat/executors/skill_executors.hpp"
#include "assistant/routing/message_text.hpp"
#include "common/json/json_writer.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"

namespace tarvo::assistant {
namespace {

// The raw string is sent as it stands, so line breaks inside it are part of the prompt. The
// closing tag sits directly against the end delimiter, which keeps the text free of a final line
// feed. It serves requests about local files that ask for neither authoring nor public research.
constexpr std::string_view kLocalArtifactWorkflow =
    R"txt(<selected_workflow name="local-artifact">
The host classified this as a request about the user's own local files. Inspect the authorized local workspace first. When the user explicitly asks to run code or a script, use the sandboxed shell (and write_stdin for a persistent process); otherwise begin with query_files using artifact names, file types, and time hints from the request, relax filters when necessary, then use semantic search, the document graph, or find_files_on_disk and read the strongest candidates. Match the evidence to the requested event: file modification and indexing timestamps do not establish opening, editing by a particular person, or a complete activity log. If the relevant event source is unavailable, explain the limit and label any candidates by their actual observed metadata. Do not fall back to GUI merely to complete a file query. Do not invent a website, signed-in account, application, or other data source. If the local search is exhausted without a usable artifact, report that local result and ask whether the user wants to try an external source in a new turn.
</selected_workflow>)txt";

// Chosen for authoring when the route has private_app_state or external_sources_forbidden, hence
// the ban on taking source content to public search. The tools are named as plain words here;
// nothing in this code ties them to the catalogue, so a renamed tool has to be changed in these
// texts by hand.
constexpr std::string_view kSourceConstrainedWorkflow =
    R"txt(<selected_workflow name="source-constrained-authoring">Create the actual requested artifact using the user's specified sources. This is an authoring task, not just a local-file lookup. Use the explicitly requested browser/app surface to read those sources when applicable. Do not send private source content to public search or obtain additional external material contrary to the user's restriction. Native create_presentation, edit_presentation, verify_document and other file tools remain available for authoring. Create the file in an authorized workdir, verify_document, inspect every rendered page with view_image, repair defects, then deliver the artifact reference. An exhausted local lookup is not proof that authoring is unavailable.</selected_workflow>)txt";

// Two routes lead to this text: authoring without a limit on sources, and a local file request
// that also wants public research. A change of wording has to suit both. It also carries the rule
// that links belong inside the artifact, while the chat answer puts them in its references.
constexpr std::string_view kResearchedArtifactWorkflow =
    R"txt(<selected_workflow name="researched-artifact">
This is a composite task: the local file is the destination, not the only permitted information source. First load the Skill matching the requested artifact. New-file authoring does not require a pre-existing local deck or a local-file search first. Use the user's supplied sources when present. For missing public facts or real images, use web_search and download_image, or browser to inspect public source/image pages and obtain material. When a browser surface is explicitly requested, use that browser for the source interaction. Use discover_image_sources for gallery photographs, responsive assets and linked PDF reports. PDF reports often contain better primary-source imagery than webpage previews: save the report once with download_image (.pdf), inspect a page range with inspect_pdf_images, then extract distinct originals. For a mechanism or comparison, draw editable explanatory figures. Use a consistent visual system across the deck. For delivery, retain the native artifact tools for authoring. Do not ask the user to authorize public research again just because no local material was found. Never claim web, image sourcing or PowerPoint creation is unavailable when its tool is present; report a specific observed blocker only after trying the applicable tool. Verify factual claims, distinguish confirmed products from concepts or speculation, and avoid inventing public availability. Prefer primary or authoritative sources, reconcile dates, and record an explicit as-of date plus source links in the artifact. Only after sufficient current evidence is available should you synthesize the analysis and create the file with create_presentation for PowerPoint (native images, text, tables, charts, diagram shapes and explicit geometry); create_spreadsheet for typed/multi-sheet Excel with formulas/charts; apply_patch for simple tables and other formats. The native create_presentation tool in this request IS the working PowerPoint authoring capability; it does not require Python, an external office authoring service or a separate model. Use the authorized workdir returned by consult_skill. Do not claim this environment cannot create a PPT without an actual tool failure establishing that limitation. If a sourced photo is unavailable, explain that specific gap and use appropriate editable diagrams rather than abandon the requested file. Preserve the user's explicitly requested artifact format exactly: Word means a real .docx file, never an intermediate .md file. Re-open the result and verify that the current findings, dates, and human-readable citations survived rendering. After each DOCX, PPTX, XLSX or PDF write, call verify_document, inspect its attached_preview_pages images, then call view_image for every remaining inspection_pages path and inspect every page at 100% zoom. Do not deliver while any rendered page remains uninspected; fix defects, re-render, and repeat. Web-search citation annotations belong to the chat presentation layer: never copy private-use citation glyphs or internal `turnNsearchM` / `turnNviewM` identifiers into artifact content. Use ordinary Markdown links such as `[source title](https://...)` INSIDE THE ARTIFACT ONLY; the final chat answer must instead put links in answer[].references, copying a generated file's answer_reference from its tool result. Never put Markdown links in chat content. If a URL is unavailable, omit the opaque marker rather than exposing it. Reject the artifact if rendered pages contain literal Markdown delimiters, missing-glyph boxes, `cite`, or `turn...` residue. Do not substitute query_files or semantic_search for public research unless the user also named local source material. Do not finish after creating a structurally valid but stale document.
</selected_workflow>)txt";

// Both reasons are clauses that complete "because " in computer_use_skill_block. They have no
// final full stop, since kComputerUseSkillIntro begins with one.
constexpr std::string_view kExplicitSurfaceReason =
    "the user explicitly made a local app or browser surface part of the requested outcome. That surface is a hard "
    "constraint even when the information is public";
constexpr std::string_view kPrivateStateReason =
    "the requested result depends on private signed-in application state that public web search cannot reach";
// Starts with the full stop that ends the reason clause, so it can only follow one of the two
// reasons above.
constexpr std::string_view kComputerUseSkillIntro =
    ". Public web search cannot satisfy or substitute for that contract. The Skill is already loaded; do not call "
    "consult_skill again. Tool choice remains automatic among capabilities that can actually satisfy the request.";
// Ends with an opening backtick, and kBrowserSkillOutro begins with the closing one. The provider
// name is placed between them without a space, so the two texts have to be edited as a pair.
constexpr std::string_view kBrowserSkillIntro =
    "The host selected and fully loaded this Skill because the user explicitly requested an interactive browser "
    "surface. Use provider=`";
constexpr std::string_view kBrowserSkillOutro =
    "`. The selected surface is part of the outcome; do not substitute web_search or desktop Computer Use. Tool "
    "choice remains automatic among applicable structured capabilities.";
// Speaks of loaded_reference because the body that follows is the JSON result of consult_skill,
// not a bare skill text as in the computer-use and browser blocks.
constexpr std::string_view kArtifactSkillIntro =
    "The host has already loaded the complete matching skill below, including loaded_reference when present. Read "
    "the bodies and follow them. Do not reload these same documents via consult_skill. Other references remain on "
    "demand. Combine plan updates with useful independent actions instead of plan-only model rounds.";

// Serves both as the lookup key given to find_skill and as the name shown in the block, so
// changing it changes which skill is loaded.
constexpr std::string_view kComputerUseSkill = "computer-use";
constexpr std::string_view kBrowserSkill = "browser";

// The skill that knows how to author each document format; rtf and md have
// none.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFormatSkills = {{
    {"pdf", "pdf"},
    {"pptx", "presentations"},
    {"docx", "documents"},
    {"xlsx", "spreadsheets"},
}};

// The label has to match exactly, including case: "docx" gives "documents", while "rtf" gives none
// and the caller moves on to its next label. The returned view points at a string literal and
// stays valid after the call.
std::optional<std::string_view> format_skill(std::string_view label) {
  for (const auto& [format, skill] : kFormatSkills) {
    if (format == label) return skill;
  }
  return std::nullopt;
}

// Puts the opening tag with the name on its own line, then the intro, an empty line, the skill
// text and the closing tag, with no line feed after it. A caller that joins blocks has to add its
// own separator.
std::string selected_skill(std::string_view name, std::string_view intro, std::string_view skill_text) {
  std::string block = "<selected_skill name=\"";
  block += name;
  block += "\">\n";
  block += intro;
  block += "\n\n";
  block += skill_text;
  block += "\n</selected_skill>";
  return block;
}

}  // namespace

// An unreadable registry and an unknown name both come back as none, so callers cannot tell them
// apart. The record found belongs to the local registry, which ends with this function; the body
// is therefore handed back as a string of its own and not as a pointer into it.
std::optional<std::string> find_turn_skill(store::Connection& connection, std::string_view name) {
  auto registry = skills_for_turn(connection);
  if (!registry) return std::nullopt;
  const skills::SkillRecord* skill = skills::find_skill(*registry, name);
  if (skill == nullptr) return std::nullopt;
  return skill->body;
}

std::optional<std::string> selected_workflow_block(std::string_view text) {
  const ChatCapabilityRoute route = message_capability_route(text);
  // Authoring is tested before local_artifact, so a message with both flags gets an authoring
  // workflow. For example, artifact_authoring with external_sources_forbidden gives the
  // source-constrained text even when local_artifact and public_web_research are set as well.
  if (route.artifact_authoring) {
    const bool constrained = route.private_app_state || route.external_sources_forbidden;
    return std::string(constrained ? kSourceConstrainedWorkflow : kResearchedArtifactWorkflow);
  }
  // From here on the request is not authoring. Without local_artifact there is no workflow, even
  // when public_web_research is set, because that flag only chooses between the two texts below.
  if (!route.local_artifact) return std::nullopt;
  return std::string(route.public_web_research ? kResearchedArtifactWorkflow : kLocalArtifactWorkflow);
}

std::optional<std::string> computer_use_skill_block(store::Connection& connection, std::string_view text,
                                                    const TurnSkillLookup& find_skill) {
  const ChatCapabilityRoute route = message_capability_route(text);
  // Either an explicit app request or private app state is enough, but a selected browser rules
  // this block out, since the text would otherwise steer the model to the desktop for a browser
  // task.
  if (!(route.explicit_app_interaction || route.private_app_state) || route.browser_selected()) return std::nullopt;
  // The route is judged from the text first, so an unrelated message costs no read of the store;
  // the switch is then checked before the skill is looked up.
  if (!cua_client::computer_use_enabled(connection)) return std::nullopt;
  const std::optional<std::string> skill = find_skill(connection, kComputerUseSkill);
  if (!skill) return std::nullopt;
  std::string intro = "The host selected and fully loaded this Skill because ";
  // When both flags are set the explicit request is the reason given, as its text makes the
  // surface a hard constraint. The test above ensures that the other branch means
  // private_app_state.
  intro += route.explicit_app_interaction ? kExplicitSurfaceReason : kPrivateStateReason;
  intro += kComputerUseSkillIntro;
  return selected_skill(kComputerUseSkill, intro, *skill);
}

// Builds the browser case only; computer use has its own function above. The provider's presence
// is the one thing read from the route, and the check has to come before the optional is
// dereferenced for its name.
std::optional<std::string> browser_or_cua_route(store::Connection& connection, const ChatCapabilityRoute& route,
                                                const TurnSkillLookup& find_skill) {
  if (!route.browser_provider) return std::nullopt;
  const std::optional<std::string> skill = find_skill(connection, kBrowserSkill);
  if (!skill) return std::nullopt;
  std::string intro(kBrowserSkillIntro);
  intro += browser_provider_name(*route.browser_provider);
  intro += kBrowserSkillOutro;
  return selected_skill(kBrowserSkill, intro, *skill);
}

std::optional<std::string> skill_reference_block(store::Connection& connection, std::string_view text) {
  // Uses the standard consult_skill definition; the other overload lets a caller supply a
  // different handler.
  return skill_reference_block(connection, text, consult_skill_tool_definition());
}

std::optional<std::string> skill_reference_block(store::Connection& connection, std::string_view text,
                                                 const ToolDefinition& consult_skill) {
  // The handler is optional and is called without a further check in the loop, so an entry without
  // one has to end here.
  if (!message_capability_route(text).artifact_authoring || !consult_skill.handler) return std::nullopt;
  std::vector<std::string> loaded_skills;
  for (const std::string_view label : artifact_format_label(text)) {
    const std::optional<std::string_view> skill = format_skill(label);
    // A format without a skill is passed over and the remaining formats are still handled, so a
    // request for md and docx yields the documents skill alone.
    if (!skill) continue;
    auto loaded = (*consult_skill.handler)(connection, nlohmann::json{{"name", *skill}});
    // One failed call does not discard the skills already loaded or stop the later ones; its error
    // text is dropped.
    if (!loaded) continue;
    std::string rendered = "<selected_artifact_skill name=\"";
    rendered += *skill;
    rendered += "\">\n";
    rendered += kArtifactSkillIntro;
    rendered += "\n";
    rendered += common::write_json(*loaded);
    rendered += "\n</selected_artifact_skill>";
    loaded_skills.push_back(std::move(rendered));
  }
  // Past this check there is at least one entry, which makes front() below valid.
  if (loaded_skills.empty()) return std::nullopt;
  std::string block = std::move(loaded_skills.front());
  // Starts at 1 because the first block has been moved out already. The line feed goes before each
  // further block, so two formats give two blocks with one line feed between them and none at the
  // end, in the order of the labels.
  for (std::size_t i = 1; i < loaded_skills.size(); ++i) block += "\n" + loaded_skills[i];
  return block;
}

}  // namespace tarvo::assistant
