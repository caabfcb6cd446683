/*
 * Decides how a tool reaches the model and builds what is sent for it. tool_is_preloaded chooses
 * between sending at once and loading later, tool_definitions_json makes the request object or
 * reuses a prepared one that still fits, and check_load_tools_names checks the names a load call
 * asks for. The name tables are constants matched by exact bytes, so the functions share no
 * changing state.
 */
#include "assistant/offer/tool_offer.hpp"

#include "assistant/offer/strict_schema.hpp"

#include <algorithm>
#include <array>

namespace tarvo::assistant {
namespace {

constexpr std::array<std::string_view, 10> kBasePreloadedTools = {
    "read_file",      "render_ui",     "view_image",     "query_files",     "update_plan",
    "consult_skill",  "recall_memory", "generate_image", "semantic_search", "find_files_on_disk",
};

// Preloaded only when the route names its tools (a list of 13 or more).
constexpr std::array<std::string_view, 6> kExtendedPreloadedTools = {
    "download_image", "verify_document", "inspect_pdf_images", "browser", "create_presentation", "discover_image_sources",
};

// A tool belongs here only if it never writes, since its calls may run side by side with others.
constexpr std::array<std::string_view, 12> kReadOnlyTools = {
    "list_dir",      "read_file",          "view_image",           "query_files",
    "consult_skill", "inspect_office",     "verify_document",      "find_files_on_disk",
    "search_past_messages", "inspect_presentation", "search_document_graph", "get_workspace_summary",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

nlohmann::json tool_definitions_json(const ToolDefinition& definition) {
  if (definition.request_form) {
    const auto description = definition.request_form->find("description");
    // The prepared form is reused when it has no description that could be out of date, or when
    // its description still equals the entry's. After a change of description the object is built
    // anew below.
    if (description == definition.request_form->end() ||
        (description->is_string() && description->get_ref<const std::string&>() == definition.description)) {
      return *definition.request_form;
    }
  }
  if (definition.name == "apply_patch") return {{"type", "apply_patch"}};
  nlohmann::json parameters = definition.name == "render_ui" ? ui_schema_to_strict(*definition.parameters)
                                                             : make_schema_strict(*definition.parameters);
  return {{"type", "function"},
          {"name", definition.name},
          {"description", definition.description},
          {"parameters", std::move(parameters)},
          {"strict", true}};
}

bool tool_is_preloaded(bool computer_use_only, const std::optional<std::vector<std::string>>& route_tools,
                       std::string_view name) {
  // Comes first, so render_ui is held back here even when the route's list is short.
  if (computer_use_only && name == "render_ui") return false;
  // The limit is 13, so a list of 12 names, or an empty one, preloads everything; from 13 names on
  // the tables decide.
  if (route_tools && route_tools->size() < kShortRouteToolLimit) return true;
  if (listed(kBasePreloadedTools, name)) return true;
  return route_tools && listed(kExtendedPreloadedTools, name);
}

tl::expected<nlohmann::json, std::string> check_load_tools_names(const std::vector<std::string>& loadable_names,
                                                                 const nlohmann::json& arguments) {
  const nlohmann::json* names = nullptr;
  if (arguments.is_object()) {
    if (const auto found = arguments.find("names"); found != arguments.end()) names = &*found;
  }
  if (names == nullptr || !names->is_array() || names->empty()) {
    return tl::unexpected(std::string(kLoadToolsNamesMissing));
  }
  if (loadable_names.empty()) return tl::unexpected(std::string(kLoadToolsNameNotOffered));
  for (const nlohmann::json& name : *names) {
    // One bad name fails the whole call. The string test must come first, because get_ref throws
    // on another JSON type.
    const bool loadable = name.is_string() && std::find(loadable_names.begin(), loadable_names.end(),
                                                        name.get_ref<const std::string&>()) != loadable_names.end();
    if (!loadable) return tl::unexpected(std::string(kLoadToolsNameNotOffered));
  }
  // Order and duplicates of the call are kept.
  return nlohmann::json{{"loaded", *names}};
}

bool is_read_only_tool(std::string_view name) { return listed(kReadOnlyTools, name); }

}  // namespace tarvo::assistant
