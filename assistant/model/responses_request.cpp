#include "assistant/model/responses_request.hpp"

#include "assistant/offer/tool_allow_list.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/reasoning/reasoning_table.hpp"
#include "common/config_env.hpp"
#include "common/json/json_size.hpp"
#include "common/url/url.hpp"
#include "documents/timing/task_timing.hpp"

#include <algorithm>
#include <set>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kReasoningEffortVariable = "TARVO_REASONING_EFFORT";
constexpr std::string_view kDataImagePrefix = "data:image/";
// "data:image/" and at least one byte of what follows.
constexpr std::size_t kShortestImageDataUrl = 11;

// The compact text of a value; nothing when it holds text that is not UTF-8.
std::optional<std::string> compact_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

const std::string* identifying_name(const nlohmann::json& tool) {
  if (!tool.is_object()) return nullptr;
  if (const auto name = tool.find("name"); name != tool.end() && name->is_string()) {
    return name->get_ptr<const std::string*>();
  }
  if (const auto type = tool.find("type"); type != tool.end() && type->is_string()) {
    return type->get_ptr<const std::string*>();
  }
  return nullptr;
}

nlohmann::json choice_entry(const std::string& name) {
  if (name == "web_search" || name == "apply_patch") return {{"type", name}};
  return {{"type", "function"}, {"name", name}};
}

bool has_string_member(const nlohmann::json& value, std::string_view name, std::string_view text) {
  if (!value.is_object()) return false;
  const auto found = value.find(name);
  return found != value.end() && found->is_string() && found->get_ref<const std::string&>() == text;
}

nlohmann::json text_part(std::string text) { return {{"type", "input_text"}, {"text", std::move(text)}}; }

nlohmann::json cua_repl_output(const nlohmann::json& result, const nlohmann::json& output) {
  nlohmann::json parts = nlohmann::json::array();
  std::set<std::string> used_urls;
  const auto outputs = result.is_object() ? result.find("outputs") : result.end();
  if (result.is_object() && outputs != result.end() && outputs->is_array()) {
    for (const nlohmann::json& element : *outputs) {
      if (has_string_member(element, "type", "image")) {
        auto url = element.find("data_url");
        if (url == element.end()) url = element.find("image_url");
        if (url == element.end() || !url->is_string()) continue;
        const auto& text = url->get_ref<const std::string&>();
        if (text.size() < kShortestImageDataUrl || !text.starts_with(kDataImagePrefix)) continue;
        if (!used_urls.insert(text).second) continue;
        parts.push_back({{"type", "input_image"}, {"image_url", text}});
      } else if (has_string_member(element, "type", "text")) {
        const auto text = element.find("text");
        if (text != element.end() && text->is_string()) parts.push_back(text_part(text->get<std::string>()));
      } else {
        parts.push_back(text_part(compact_text(element).value_or("{}")));
      }
    }
  }
  nlohmann::json rest = output;
  if (rest.is_object()) rest.erase("outputs");
  const bool produced = !parts.empty();
  if (produced && rest.is_object() && rest.empty()) return parts;
  parts.push_back(text_part(compact_text(produced ? rest : output).value_or("{}")));
  return parts;
}

void record_request_budget(const nlohmann::json& body, const RequestPreamble& preamble, bool chained,
                           std::size_t tool_count) {
  // Text that is not UTF-8 has no compact text and counts as none.
  auto measured = [&](std::string_view member) { return common::compact_json_size(body.at(member)).value_or(0); };
  documents::task_timing_mark("context.request_budget", {{"instruction_bytes", preamble.instructions.size()},
                                              {"tool_schema_bytes", measured("tools")},
                                              {"input_bytes", measured("input")},
                                              {"chained", chained},
                                              {"tool_definitions", tool_count}});
}

const char* role_text(memory::MessageRole role) {
  switch (role) {
    case memory::MessageRole::kUser:
      return "user";
    case memory::MessageRole::kAssistant:
      return "assistant";
    case memory::MessageRole::kSystem:
    case memory::MessageRole::kTool:
      break;
  }
  return nullptr;
}

// Advances `remaining` past the next allowed tool whose preloading is
// `preloaded` and returns it.
const ToolDefinition* next_offered(std::span<const ToolDefinition>& remaining,
                                   const std::optional<std::vector<std::string>>& allowed_tools,
                                   const ToolPreloadContext& preload, bool preloaded) {
  while (!remaining.empty()) {
    const ToolDefinition& tool = remaining.front();
    remaining = remaining.subspan(1);
    if (!tool_allowed(tool.name, allowed_tools)) continue;
    if (tool_is_preloaded(preload.computer_use_only, preload.route_tools, tool.name) == preloaded) return &tool;
  }
  return nullptr;
}

}  // namespace

std::optional<nlohmann::json> role_content_messages(std::span<const memory::Message>& remaining,
                                                   PreparedContentParts& parts) {
  while (!remaining.empty()) {
    const memory::Message& message = remaining.front();
    remaining = remaining.subspan(1);
    const char* role = role_text(message.role);
    if (role == nullptr) continue;
    if (!message.attachments) return nlohmann::json{{"role", role}, {"content", message.content}};
    nlohmann::json content = nlohmann::json::array();
    if (auto stored = parts.extract(message.id)) content = nlohmann::json(std::move(stored.mapped()));
    return nlohmann::json{{"role", role}, {"content", std::move(content)}};
  }
  return std::nullopt;
}

std::optional<std::string> next_loadable_tool_name(std::span<const ToolDefinition>& remaining,
                                                   const std::optional<std::vector<std::string>>& allowed_tools,
                                                   const ToolPreloadContext& preload) {
  const ToolDefinition* tool = next_offered(remaining, allowed_tools, preload, false);
  if (tool == nullptr) return std::nullopt;
  return tool->name;
}

std::optional<nlohmann::json> preloaded_tool_definitions(std::span<const ToolDefinition>& remaining,
                                                         const std::optional<std::vector<std::string>>& allowed_tools,
                                                         const ToolPreloadContext& preload) {
  const ToolDefinition* tool = next_offered(remaining, allowed_tools, preload, true);
  if (tool == nullptr) return std::nullopt;
  return tool_definitions_json(*tool);
}

nlohmann::json allowed_tool_choice_entries(const std::vector<std::string>& allowed_tools,
                                           const std::vector<nlohmann::json>& tools) {
  nlohmann::json entries = nlohmann::json::array();
  bool allows_load_tools = false;
  for (const std::string& allowed : allowed_tools) {
    if (allowed == "load_tools") allows_load_tools = true;
    for (const nlohmann::json& tool : tools) {
      const std::string* name = identifying_name(tool);
      if (name != nullptr && *name == allowed) {
        entries.push_back(choice_entry(allowed));
        break;
      }
    }
  }
  const bool offers_load_tools =
      std::any_of(tools.begin(), tools.end(), [](const auto& tool) { return has_string_member(tool, "name", "load_tools"); });
  if (!allows_load_tools && offers_load_tools) entries.push_back(choice_entry("load_tools"));
  return entries;
}

nlohmann::json build_responses_request(std::string_view model, const std::vector<nlohmann::json>& input_items,
                                       const std::vector<nlohmann::json>& tools,
                                       const std::optional<std::vector<std::string>>& allowed_tools,
                                       const std::optional<std::string>& previous_response_id,
                                       const RequestPreamble& preamble, bool stream) {
  nlohmann::json tool_choice = "auto";
  if (allowed_tools) {
    tool_choice = {{"type", "allowed_tools"},
                   {"mode", "auto"},
                   {"tools", allowed_tool_choice_entries(*allowed_tools, tools)}};
  }
  nlohmann::json input = nlohmann::json::array();
  if (preamble.developer_item && (!previous_response_id || preamble.compacted)) input.push_back(*preamble.developer_item);
  for (const nlohmann::json& item : input_items) input.push_back(item);
  nlohmann::json body = nlohmann::json::object();
  body["model"] = model;
  body["instructions"] = preamble.instructions;
  body["input"] = std::move(input);
  body["tools"] = nlohmann::json(tools);
  body["tool_choice"] = std::move(tool_choice);
  body["parallel_tool_calls"] = true;
  body["context_management"] =
      nlohmann::json::array({{{"type", "compaction"}, {"compact_threshold", kCompactThreshold}}});
  if (std::any_of(tools.begin(), tools.end(), [](const auto& tool) { return has_string_member(tool, "type", "web_search"); })) {
    body["include"] = nlohmann::json::array({"web_search_call.action.sources"});
  }
  if (stream) body["stream"] = true;
  const std::optional<std::string> effort = common::ConfigEnv::instance().get(kReasoningEffortVariable);
  apply_reasoning_config(body, model, effort ? std::optional<std::string_view>(*effort) : std::nullopt, stream);
  if (previous_response_id) body["previous_response_id"] = *previous_response_id;
  record_request_budget(body, preamble, previous_response_id.has_value(), tools.size());
  return body;
}

nlohmann::json function_call_output_item(std::string_view tool_name, std::string_view call_id,
                                         const nlohmann::json& result, const nlohmann::json& output) {
  nlohmann::json rendered = tool_name == "cua_repl" ? cua_repl_output(result, output)
                                                    : nlohmann::json(compact_text(output).value_or("{}"));
  return {{"type", "function_call_output"}, {"call_id", call_id}, {"output", std::move(rendered)}};
}

bool should_store_response(std::string_view base_url, const nlohmann::json& response,
                           std::string_view provider_api_host) {
  if (!response.is_object()) return false;
  const auto id = response.find("id");
  if (id == response.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return false;
  if (const auto store = response.find("store"); store != response.end() && store->is_boolean()) {
    return store->get<bool>();
  }
  const auto url = common::Url::parse(base_url);
  return url && url->scheme() == "https" && url->host() && *url->host() == provider_api_host;
}

}  // namespace tarvo::assistant
