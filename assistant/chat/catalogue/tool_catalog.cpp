/*
 * Builds the tool list of a chat turn and settles which tools the model sees at once and which it
 * must load first. A process-wide list is made on first use; tool_catalog_build copies it and
 * swaps in the handlers that depend on the owner key. load_tools_definition then splits the list
 * into request forms and loadable names. After the model has loaded some, apply_loaded_tools
 * extends the offer from that same list, so the caller has to keep it.
 */
#include "assistant/chat/catalogue/tool_catalog.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "assistant/chat/browser/browser_tool.hpp"
#include "assistant/chat/catalogue/consult_skill_tool.hpp"
#include "assistant/chat/catalogue/edit_presentation_tool.hpp"
#include "assistant/chat/catalogue/file_mutation_tool.hpp"
#include "assistant/chat/file_search/file_search_tool.hpp"
#include "assistant/chat/catalogue/file_tools.hpp"
#include "assistant/chat/catalogue/generate_image_tool.hpp"
#include "assistant/chat/catalogue/office_tools.hpp"
#include "assistant/chat/catalogue/plan_tools.hpp"
#include "assistant/chat/catalogue/presentation_tools.hpp"
#include "assistant/chat/catalogue/query_files_tool.hpp"
#include "assistant/chat/catalogue/render_ui_tool.hpp"
#include "assistant/chat/catalogue/search_tools.hpp"
#include "assistant/chat/catalogue/shell_tools.hpp"
#include "assistant/chat/catalogue/skill_tools.hpp"
#include "assistant/chat/runtime/tool_handler_overrides.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/chat/catalogue/workspace_tools.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/model/responses_request.hpp"

namespace tarvo::assistant {

using nlohmann::json;

namespace {

constexpr std::string_view kComputerUseSelectionTools[] = {"cua_repl", "render_ui", "update_plan", "consult_skill"};

// A string name decides alone, and type is looked at when there is none: {"type": "function",
// "name": "shell"} matches shell but not function. The is_string checks must come first, since
// get_ref throws on a value of another type.
bool names_tool(const json& offered, const std::string& name) {
  const auto found = offered.find("name");
  if (found != offered.end() && found->is_string()) return found->get_ref<const std::string&>() == name;
  const auto type = offered.find("type");
  return type != offered.end() && type->is_string() && type->get_ref<const std::string&>() == name;
}

bool is_offered(const std::vector<json>& offered, const std::string& name) {
  return std::any_of(offered.begin(), offered.end(), [&](const json& tool) { return names_tool(tool, name); });
}

bool is_loaded(const json& loaded, const std::string& name) {
  return std::any_of(loaded.begin(), loaded.end(), [&](const json& entry) {
    return entry.is_string() && entry.get_ref<const std::string&>() == name;
  });
}

// Makes the per-turn load_tools entry. The flag changes the description alone; the enum and the
// handler both come from loadable_names.
ToolDefinition load_tools_tool(std::vector<std::string> loadable_names, bool computer_use_selection) {
  // Copies the names into the enum, so it has to stand before the handler's capture moves the
  // vector away.
  json names = {{"type", "array"}, {"minItems", 1}, {"items", {{"type", "string"}, {"enum", loadable_names}}}};
  auto handler =
      std::make_shared<const ToolHandler>([loadable_names = std::move(loadable_names)](
                                              store::Connection&, json arguments) -> tl::expected<json, std::string> {
        // The handler checks the arguments against its own list of names and leaves the connection
        // unused. The definitions join the offer later, through apply_loaded_tools.
        return check_load_tools_names(loadable_names, arguments);
      });
  return {.name = "load_tools",
          .description = std::string(computer_use_selection ? kLoadRenderUiDescription : kLoadToolsDescription),
          .parameters = {{"type", "object"},
                         {"required", json::array({"names"})},
                         {"properties", {{"names", std::move(names)}}}},
          .handler = std::move(handler)};
}

// The catalogue's texts, schemas and request forms, which no turn changes,
// built on first use; the two entries that take an owner key are built
// without one and get the turn's handlers in tool_catalog_build.
const std::vector<ToolDefinition>& built_catalogue() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // list is const afterwards, so turns can copy it at the same time.
  static const std::vector<ToolDefinition> built = [] {
    std::vector<ToolDefinition> tools;
    // The 39 calls below fill this exactly; change kToolCatalogSize together with the list.
    tools.reserve(kToolCatalogSize);
    tools.push_back(semantic_search_tool_definition());
    tools.push_back(search_document_graph_tool_definition());
    tools.push_back(document_outline_tool_definition());
    tools.push_back(search_document_units_tool_definition());
    tools.push_back(read_document_units_tool_definition());
    tools.push_back(query_files_tool_definition());
    tools.push_back(recall_memory_tool_definition());
    tools.push_back(read_file_tool_definition());
    tools.push_back(view_image_tool_definition());
    // There is no owner key at this point, so tool_catalog_build replaces this handler for each
    // turn, as it does for browser.
    tools.push_back(generate_image_tool_definition(std::nullopt));
    tools.push_back(verify_document_tool_definition());
    tools.push_back(create_presentation_tool_definition());
    tools.push_back(edit_presentation_tool_definition());
    tools.push_back(download_image_tool_definition());
    tools.push_back(inspect_pdf_images_tool_definition());
    tools.push_back(discover_image_sources_tool_definition());
    tools.push_back(create_spreadsheet_tool_definition());
    tools.push_back(edit_office_text_tool_definition());
    tools.push_back(inspect_office_tool_definition());
    tools.push_back(inspect_presentation_tool_definition());
    tools.push_back(edit_presentation_objects_tool_definition());
    tools.push_back(list_dir_tool_definition());
    tools.push_back(file_search_tool_definition());
    tools.push_back(update_plan_tool_definition());
    tools.push_back(render_ui_tool_definition());
    tools.push_back(browser_tool_definition(std::nullopt));
    tools.push_back(cua_repl_tool_definition());
    tools.push_back(file_mutation_tool_definition());
    tools.push_back(convert_file_tool_definition());
    tools.push_back(shell_tool_definition());
    tools.push_back(write_stdin_tool_definition());
    tools.push_back(consult_skill_tool_definition());
    tools.push_back(install_skill_tool_definition());
    tools.push_back(check_python_deps_tool_definition());
    tools.push_back(prepare_python_env_tool_definition());
    tools.push_back(get_workspace_summary_tool_definition());
    tools.push_back(remember_tool_definition());
    tools.push_back(forget_memory_tool_definition());
    tools.push_back(search_past_messages_tool_definition());
    // Done after the last entry is in place, so that every entry gets its form; turns then share
    // it through the pointer instead of converting the schema again.
    for (ToolDefinition& tool : tools) tool.request_form = std::make_shared<const json>(tool_definitions_json(tool));
    return tools;
  }();
  return built;
}

}  // namespace

std::vector<ToolDefinition> tool_catalog_build(std::optional<std::string> owner_key) {
  // Copying an entry copies its texts and schema but shares its handler and request form.
  // Assigning a new handler below therefore changes this turn's entry and leaves the static list
  // as it was.
  std::vector<ToolDefinition> tools = built_catalogue();
  for (ToolDefinition& tool : tools) {
    if (tool.name == "generate_image") {
      tool.handler = generate_image_tool_handler(owner_key, session_tool_executor("generate_image"));
    } else if (tool.name == "browser") {
      tool.handler = browser_tool_handler(owner_key, session_tool_executor("browser"));
    }
  }
  // Comes after the loop, which would otherwise overwrite a handler changed here for
  // generate_image or browser.
  apply_tool_handler_overrides(tools);
  return tools;
}

bool is_computer_use_selection(const std::optional<std::vector<std::string>>& selection) {
  // Without this test an empty selection would pass, as all_of is true for an empty range.
  // {cua_repl, render_ui} gives true; {render_ui} and {cua_repl, shell} give false.
  if (!selection || std::find(selection->begin(), selection->end(), "cua_repl") == selection->end()) return false;
  return std::all_of(selection->begin(), selection->end(), [](const std::string& name) {
    return std::find(std::begin(kComputerUseSelectionTools), std::end(kComputerUseSelectionTools), name) !=
           std::end(kComputerUseSelectionTools);
  });
}

std::vector<json> load_tools_definition(std::vector<ToolDefinition>& tools,
                                        const std::optional<std::vector<std::string>>& selection) {
  const ToolPreloadContext preload{.computer_use_only = is_computer_use_selection(selection), .route_tools = selection};
  std::vector<json> offered;
  // The span views the storage of tools, so nothing may be added to tools until both walks are
  // over; growing the vector could leave the span dangling.
  std::span<const ToolDefinition> remaining(tools);
  while (auto tool = preloaded_tool_definitions(remaining, selection, preload)) offered.push_back(std::move(*tool));
  std::vector<std::string> loadable_names;
  // The first walk has used up the span, so the second starts again from the whole list.
  remaining = std::span<const ToolDefinition>(tools);
  while (auto name = next_loadable_tool_name(remaining, selection, preload)) loadable_names.push_back(std::move(*name));
  // With nothing left to load there is no load_tools entry, whose enum would be empty, and tools
  // stays unchanged.
  if (loadable_names.empty()) return offered;
  ToolDefinition load_tools = load_tools_tool(std::move(loadable_names), preload.computer_use_only);
  offered.push_back(tool_definitions_json(load_tools));
  tools.push_back(std::move(load_tools));
  return offered;
}

// Walks tools and not the loaded names, so unknown names are ignored and a repeated name adds one
// entry. With read_file already offered and loaded set to ["shell", "read_file", "shell"], just
// shell is appended.
void apply_loaded_tools(std::vector<json>& offered, const std::vector<ToolDefinition>& tools, const json& result) {
  if (!result.is_object()) return;
  const auto loaded = result.find("loaded");
  if (loaded == result.end() || !loaded->is_array()) return;
  for (const ToolDefinition& tool : tools) {
    if (is_loaded(*loaded, tool.name) && !is_offered(offered, tool.name))
      offered.push_back(tool_definitions_json(tool));
  }
}

}  // namespace tarvo::assistant
