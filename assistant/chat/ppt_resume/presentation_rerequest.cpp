/*
 * Rebuilds a pending deck request so that it stands on its own, without the earlier response
 * chain. The step log is first read for what has been achieved, a draft or local media, and that
 * decides which tools are offered again. The new input is then the base input, the carried images,
 * the notices and a checkpoint distilled from the log. The caller's request and the retry flags
 * change only at the end, after every refusal has been ruled out.
 */
#include "assistant/chat/ppt_resume/presentation_rerequest.hpp"

#include "assistant/answer/carried_images.hpp"
#include "assistant/chat/ppt_resume/retry_tools.hpp"
#include "assistant/instructions/contract_blocks.hpp"
#include "assistant/offer/strict_schema.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_writer.hpp"
#include "documents/presentation/compact/compact_pages_schema.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 10> kCheckpointTools = {
    "web_search",         "view_image",          "update_plan",          "download_image",
    "verify_document",    "edit_presentation",   "inspect_pdf_images",   "create_presentation",
    "inspect_presentation", "get_workspace_summary"};
constexpr std::array<std::string_view, 18> kCheckpointMembers = {
    "path",           "source_url",  "source_path", "kind",          "page",   "cells_in_reading_order",
    "asset_url",      "artifacts",   "answer_reference", "file_id",  "slides", "status",
    "native_draft",   "inspection_pages", "error",  "steps",         "roots",  "workspaces"};

bool named(const json& step, std::string_view name) {
  const std::string* found = common::json_string_member(step, "name");
  return found != nullptr && *found == name;
}

const json* summary_of(const json& step) { return common::json_member(step, "result_summary"); }

bool has_string_path(const json& step) { return common::json_string_member(summary_of(step), "path") != nullptr; }

// A draft counts when a create_presentation step reported either a path or a native_draft object;
// the path alone is enough.
bool draft_exists(std::span<const json> steps) {
  return std::any_of(steps.begin(), steps.end(), [](const json& step) {
    const json* draft = common::json_member(summary_of(step), "native_draft");
    return named(step, "create_presentation") && (has_string_path(step) || (draft != nullptr && draft->is_object()));
  });
}

// Media counts only if the step reported a path and no error, where a null error is the same as
// none. An inspect_pdf_images step in "sheet" mode does not count, so the search for an image
// stays open after it.
bool local_media_obtained(std::span<const json> steps) {
  return std::any_of(steps.begin(), steps.end(), [](const json& step) {
    const json* mode = common::json_member(common::json_member(step, "arguments"), "mode");
    const bool source = named(step, "download_image") ||
                        (named(step, "inspect_pdf_images") && !(mode != nullptr && mode->is_string() && *mode == "sheet"));
    const json* error = common::json_member(summary_of(step), "error");
    return source && has_string_path(step) && (error == nullptr || error->is_null());
  });
}

bool offers_web_search(const std::vector<json>& tools) {
  return std::any_of(tools.begin(), tools.end(), [](const json& tool) {
    const std::string* type = common::json_string_member(tool, "type");
    return type != nullptr && *type == "web_search";
  });
}

// The image parts the base input already shows the model.
std::vector<json> base_images(const std::vector<json>& base_input) { return collect_carried_images(base_input, {}); }

json member_copy(const json* value, std::string_view name) {
  const json* member = common::json_member(value, name);
  return member != nullptr ? *member : json(nullptr);
}

}  // namespace

// Returns one entry per call and moves the cursor on. Steps without a name or with a tool outside
// the list are passed over.
std::optional<json> next_checkpoint_entry(CheckpointCursor& cursor) {
  while (cursor.at < cursor.steps.size()) {
    // The cursor advances before any test, so a skipped step is not read again and the loop must
    // end.
    const json& step = cursor.steps[cursor.at++];
    const std::string* name = common::json_string_member(step, "name");
    if (name == nullptr || std::find(kCheckpointTools.begin(), kCheckpointTools.end(), *name) == kCheckpointTools.end()) {
      continue;
    }
    json entry = {{"tool", *name}};
    const json* summary = summary_of(step);
    if (summary != nullptr && summary->is_object()) {
      for (std::string_view member : kCheckpointMembers) {
        const json* value = common::json_member(*summary, member);
        // Null members are left out, which keeps the checkpoint short.
        if (value != nullptr && !value->is_null()) entry[std::string(member)] = *value;
      }
    }
    const json* arguments = common::json_member(step, "arguments");
    // These three values come from the call rather than its result. For update_plan this replaces
    // any "steps" copied from the summary, and a missing value is written as null.
    if (*name == "update_plan") entry["steps"] = member_copy(arguments, "steps");
    if (*name == "download_image") entry["attempted_url"] = member_copy(arguments, "url");
    if (*name == "web_search") entry["action"] = member_copy(&step, "summary");
    return entry;
  }
  return std::nullopt;
}

bool rerequest_presentation(PresentationRetryState& state, bool overflow, std::span<const json> step_log,
                            std::span<const json> citations, std::span<const ToolDefinition> definitions,
                            PendingPresentationRequest request) {
  if (!state.base_input) return false;
  // Each mode has its own flag, so a turn can be asked again at most twice, once per mode. Only a
  // continuation needs a previous response id; an overflow goes ahead without one.
  if (overflow ? state.overflow_retried : (state.continuation_retried || !request.previous_response_id)) return false;
  const bool draft = draft_exists(step_log);
  const bool media = local_media_obtained(step_log);
  // Must be read before request.tools is replaced below, since the new list is built without
  // looking at the old one.
  const bool had_web_search = offers_web_search(request.tools);

  std::vector<const ToolDefinition*> chosen;
  PresentationRetryTools walk(definitions, request.allowed_tools, !media, draft);
  while (const ToolDefinition* definition = next_presentation_retry_tool(walk)) chosen.push_back(definition);
  const bool create_offered = std::any_of(chosen.begin(), chosen.end(), [](const ToolDefinition* definition) {
    return definition->name == "create_presentation";
  });
  // Without a draft to build on, create_presentation is the only way to a deck, so its absence
  // ends the attempt while request and state are still untouched.
  if (!draft && !create_offered) return false;

  // Compact mode sticks: a continuation that follows an overflow retry also gets the compact
  // schema and notice, otherwise it would return to the full form that had overflowed.
  const bool compact = overflow || state.overflow_retried;
  std::vector<std::string> allowed;
  std::vector<json> tools;
  for (const ToolDefinition* definition : chosen) {
    allowed.push_back(definition->name);
    json entry = tool_definitions_json(*definition);
    if (compact && definition->name == "create_presentation") {
      // Changes only this entry's JSON; the shared definition keeps its full schema.
      entry["parameters"]["properties"]["presentation"] = make_schema_strict(documents::compact_presentation_schema());
      entry["description"] = kCompactCreateDescription;
    }
    tools.push_back(std::move(entry));
  }
  // Web search comes back only if it was offered before and no local media was obtained. It is a
  // bare type entry, so it joins the tools but not the allowed names.
  if (!media && had_web_search) tools.push_back({{"type", "web_search"}});

  json checkpoint = json::array();
  CheckpointCursor cursor{step_log};
  while (auto entry = next_checkpoint_entry(cursor)) checkpoint.push_back(std::move(*entry));

  // Works on a copy, because the other mode may still need the original base input later in the
  // turn.
  std::vector<json> input = *state.base_input;
  const std::vector<json> already_shown = base_images(*state.base_input);
  // Passing the images already in the base input keeps them from being sent a second time.
  std::vector<json> images = collect_carried_images(request.input, already_shown);
  if (!images.empty()) input.push_back({{"role", "user"}, {"content", std::move(images)}});
  input.push_back(developer_message(std::string(kContinueAuthoringNotice) + std::string(kDeckStoryboardNotice)));
  const json progress = {{"local_checkpoint", std::move(checkpoint)},
                         {"source_citations", json(std::vector<json>(citations.begin(), citations.end()))}};
  // The checkpoint travels as JSON text inside a user message, after the notice that tells the
  // model to read it as data.
  input.push_back({{"role", "user"}, {"content", common::write_json(progress)}});
  if (compact) input.push_back(developer_message(kCompactPagesNotice));

  // The request's members are references, so these assignments reach the caller's variables
  // directly. The old input and tools must have been fully read by now.
  request.allowed_tools = std::move(allowed);
  request.tools = std::move(tools);
  request.input = std::move(input);
  // The input now carries the whole context, so the request must no longer point at the old chain.
  request.previous_response_id.reset();
  (overflow ? state.overflow_retried : state.continuation_retried) = true;
  state.retried = true;
  return true;
}

}  // namespace tarvo::assistant
