/*
 * Edits a request body in place so that it offers only what the recovery state allows. Names of
 * tools already present leave the load_tools enum on each request, and a recovery paragraph is
 * added once a failure is recorded or discovery is required. Under required discovery the file_id
 * schemas are then tied to the observed ids, or the tools that depend on them are taken out. The
 * tool choice is narrowed last, because it is matched against the tools that remain.
 */
#include "assistant/chat/recovery/tool_recovery_constraints.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "assistant/turn/tool_definition_checks.hpp"
#include "common/json/json_member.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kDocumentTools = {"document_outline", "read_document_units",
                                                            "search_document_units"};

bool is_document_tool(std::string_view name) {
  return std::find(kDocumentTools.begin(), kDocumentTools.end(), name) != kDocumentTools.end();
}

// The view points into the entry and is empty for an entry without a string name, so such an entry
// matches no tool name.
std::string_view entry_name(const json& entry) {
  const std::string* name = common::json_string_member(entry, "name");
  return name == nullptr ? std::string_view{} : std::string_view(*name);
}

// The names enum of a load_tools entry, when the entry has one.
json* names_enum(json& entry) {
  static const json::json_pointer kNamesEnum("/parameters/properties/names/items/enum");
  return entry.contains(kNamesEnum) ? &entry.at(kNamesEnum) : nullptr;
}

std::unordered_set<std::string> tool_names(const json& tools) {
  std::unordered_set<std::string> names;
  for (const json& entry : tools) {
    if (auto name = tool_definition_name(entry)) names.emplace(*name);
  }
  return names;
}

// Builds a new array in the same order. The predicate sees each element before it is moved away,
// and it must not keep a reference to it.
void remove_elements(json& names, auto&& should_remove) {
  json kept = json::array();
  for (json& name : names) {
    if (!should_remove(name)) kept.push_back(std::move(name));
  }
  names = std::move(kept);
}

// A load_tools entry with nothing left to load is withdrawn.
void remove_empty_load_tools(json& tools) {
  json kept = json::array();
  for (json& entry : tools) {
    if (entry_name(entry) == "load_tools") {
      const json* names = names_enum(entry);
      // An entry with no names enum, or one that is not an array, is withdrawn just like one whose
      // enum is empty.
      if (names == nullptr || !names->is_array() || names->empty()) continue;
    }
    kept.push_back(std::move(entry));
  }
  tools = std::move(kept);
}

void drop_loaded_names(json& tools) {
  // The names are copied before any entry is edited. With tools "a" and load_tools and an enum of
  // ["a", "b"], the enum becomes ["b"]; with ["a"] alone it becomes empty and the entry goes in
  // the last step.
  const auto present = tool_names(tools);
  for (json& entry : tools) {
    if (entry_name(entry) != "load_tools") continue;
    json* names = names_enum(entry);
    if (names == nullptr || !names->is_array() || names->empty()) continue;
    remove_elements(*names, [&](const json& name) {
      return !name.is_string() || present.contains(name.get_ref<const std::string&>());
    });
  }
  remove_empty_load_tools(tools);
}

void append_recovery_paragraph(json& body) {
  const auto instructions = body.find("instructions");
  if (instructions == body.end() || !instructions->is_string()) return;
  // Each run appends the paragraph again, so a body should pass through only once. Instructions
  // that are missing or no string are left as they are.
  instructions->get_ref<std::string&>() += kToolRecoveryParagraph;
}

// Creates or replaces "parameters" and "properties" where they are no objects, so a caller can
// assign a property without checking first.
json& entry_properties(json& entry) {
  json& parameters = entry["parameters"];
  if (!parameters.is_object()) parameters = json::object();
  json& properties = parameters["properties"];
  if (!properties.is_object()) properties = json::object();
  return properties;
}

void restrict_file_id(json& entry, std::string_view name, const json& ids) {
  json id_schema = {{"type", "integer"}, {"enum", ids}};
  // With ids 3 and 7 a document tool gets an integer enum of [3, 7]. read_file gets that or null,
  // since it can go by path instead.
  if (name == "read_file") id_schema = {{"anyOf", json::array({std::move(id_schema), {{"type", "null"}}})}};
  entry_properties(entry)["file_id"] = std::move(id_schema);
}

// Without any observed id, file_id cannot be given at all; read_file must
// then name a path.
void withdraw_file_id(json& entry, std::string_view name) {
  json* parameters = entry.contains("parameters") ? &entry["parameters"] : nullptr;
  if (parameters != nullptr && parameters->is_object()) {
    if (auto properties = parameters->find("properties"); properties != parameters->end() && properties->is_object()) {
      properties->erase("file_id");
    }
    if (auto required = parameters->find("required"); required != parameters->end() && required->is_array()) {
      // The name has to leave "required" too; otherwise the schema would demand a property it no
      // longer describes.
      remove_elements(*required, [](const json& field) { return field == "file_id"; });
    }
  }
  if (name == "read_file") entry_properties(entry)["path"] = {{"type", "string"}, {"minLength", 1}};
}

void limit_to_observed_file_ids(const ToolRecoveryState& state, json& tools) {
  // The ids come from an ordered set, so the enum is ascending and the same set gives the same
  // schema text.
  const json ids(std::vector<std::int64_t>(state.observed_file_ids.begin(), state.observed_file_ids.end()));
  if (ids.empty()) {
    json kept = json::array();
    for (json& entry : tools) {
      // The document tools are dropped outright, whereas read_file stays because a path can still
      // serve it.
      if (!is_document_tool(entry_name(entry))) kept.push_back(std::move(entry));
    }
    tools = std::move(kept);
  }
  for (json& entry : tools) {
    const std::string name(entry_name(entry));
    if (name == "read_file" || is_document_tool(name)) {
      if (ids.empty()) {
        withdraw_file_id(entry, name);
      } else if (ids.size() <= kObservedFileIdEnumLimit) {
        restrict_file_id(entry, name, ids);
      }
    } else if (name == "load_tools" && ids.empty()) {
      json* names = names_enum(entry);
      if (names != nullptr && names->is_array()) {
        // Taking the document tools out of the tools alone would not do, as the model could load
        // them again. This can empty the enum, hence the second removal of empty entries below.
        remove_elements(*names, [](const json& loadable) {
          return loadable.is_string() && is_document_tool(loadable.get_ref<const std::string&>());
        });
      }
    }
  }
  remove_empty_load_tools(tools);
}

// The tool choice may only name tools still in the request; a choice left
// with none allows no tool at all.
void narrow_tool_choice(json& body, const json& tools) {
  static const json::json_pointer kChoiceTools("/tool_choice/tools");
  // Only a choice object with a tools array is narrowed; a plain string choice or a missing one
  // stays.
  if (!body.contains(kChoiceTools) || !body.at(kChoiceTools).is_array()) return;
  json& allowed = body.at(kChoiceTools);
  const auto present = tool_names(tools);
  remove_elements(allowed, [&](const json& entry) { return !tool_def_in_name_set(present, entry); });
  // This replaces the whole tool_choice value that `allowed` refers into, so `allowed` must not be
  // used afterwards.
  if (allowed.empty()) body["tool_choice"] = "none";
}

}  // namespace

void constrain_request_for_recovery(const ToolRecoveryState& state, json& body) {
  if (!body.is_object()) return;
  auto tools = body.find("tools");
  const bool has_tools = tools != body.end() && tools->is_array();
  if (has_tools) drop_loaded_names(*tools);
  // The paragraph does not depend on the tools, so it is added even to a request without any. It
  // extends an existing string and adds no key, which keeps the `tools` iterator valid for the
  // steps below.
  if (!state.failure_records.empty() || state.discovery_required) append_recovery_paragraph(body);
  // Recorded failures alone do not restrict file ids; that takes discovery_required.
  if (!state.discovery_required || !has_tools) return;
  limit_to_observed_file_ids(state, *tools);
  narrow_tool_choice(body, *tools);
}

}  // namespace tarvo::assistant
