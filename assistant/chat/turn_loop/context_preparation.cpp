#include "assistant/chat/turn_loop/context_preparation.hpp"

#include "assistant/chat/attachment_source.hpp"
#include "documents/files/authorized_roots.hpp"
#include "assistant/chat/ppt_resume/reusable_assets.hpp"
#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/chat/turn_loop/request_state.hpp"
#include "assistant/chat/turn_loop/tool_call_delivery.hpp"
#include "assistant/chat/turn_loop/tool_round.hpp"
#include "assistant/chat/turn_loop/turn_events.hpp"
#include "assistant/chat/catalogue/turn_tool_definitions.hpp"
#include "assistant/chat/runtime/turn_steps.hpp"
#include "assistant/chat/user_input_parts.hpp"
#include "assistant/chat/workspace_sources.hpp"
#include "assistant/context/memory_context.hpp"
#include "assistant/instructions/contract_blocks.hpp"
#include "assistant/instructions/system_instructions.hpp"
#include "assistant/routing/message_text.hpp"
#include "assistant/chat/turn_loop/route_blocks.hpp"
#include "documents/timing/task_timing.hpp"
#include "assistant/chat/browser/browser_startup.hpp"
#include "common/json/json_writer.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "cua/client/kernel/kernel_namespace.hpp"
#include "cua/client/turn/turn_client.hpp"
#include "memory/memory_error.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/conversations/summaries.hpp"
#include "memory/conversations/widgets.hpp"

#include <algorithm>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::string_view kLoadToolsName = "load_tools";

ChatError store_failure(const memory::MemoryError& error) {
  return ChatError(ChatError::Memory{memory::fmt_memory_error(error)});
}

json user_message(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }

// Appends `item` to the next input and, with `both`, to the context prefix.
void add_context_item(TurnLoopState& state, json item, bool both) {
  if (both) state.context.context_prefix.push_back(item);
  add_input(state.request, std::move(item));
}

// The history: older messages with attachments, then the window.
tl::expected<void, ChatError> load_history(const TurnInputs& inputs, TurnContext& turn) {
  documents::StageGuard stage = documents::task_timing_stage("context.history", json::object());
  store::Connection& connection = inputs.store.connection;
  auto context = memory::load_conversation_context(connection, inputs.conversation_id, kHistoryWindow);
  if (!context) return tl::unexpected(store_failure(context.error()));
  turn.conversation_summary = std::move(context->summary);
  if (!context->messages.empty()) {
    auto older =
        memory::messages_with_attachments_before(connection, inputs.conversation_id, context->messages.front().id);
    if (!older) return tl::unexpected(store_failure(older.error()));
    turn.messages = std::move(*older);
  }
  std::move(context->messages.begin(), context->messages.end(), std::back_inserter(turn.messages));
  const auto last_user = std::find_if(turn.messages.rbegin(), turn.messages.rend(), [](const memory::Message& m) {
    return m.role == memory::MessageRole::kUser;
  });
  if (last_user != turn.messages.rend()) {
    documents::task_timing_message_persisted("user", last_user->id);
    turn.request_text = last_user->content;
  }
  stage.finish(documents::kOutcomeOk, {{"history_messages", turn.messages.size()}});
  return {};
}

// Blocks a to i of the first input; the route decision sits before block e.
// Returns the history's own items for block i.
tl::expected<void, ChatError> add_context_blocks(TurnLoopState& state, std::vector<json> history_items,
                                                 bool& computer_use_task) {
  store::Connection& connection = state.inputs.store.connection;
  TurnContext& context = state.context;
  auto sources = workspace_sources_block(connection, context.messages);
  if (!sources) return tl::unexpected(sources.error());
  if (*sources) add_context_item(state, std::move(**sources), true);

  auto recalled = recalled_memory_block(connection, context.request_text);
  if (!recalled) return tl::unexpected(recalled.error());
  if (*recalled) add_context_item(state, std::move(**recalled), false);

  if (auto widgets = memory::recent_widget_states_context(connection, state.inputs.conversation_id);
      widgets && widgets->is_array() && !widgets->empty()) {
    add_context_item(state, user_message(std::string(kWidgetStatesPreface) + common::write_json(*widgets)), false);
  }

  if (auto skills = skill_reference_block(connection, context.request_text)) {
    add_context_item(state, developer_message(*skills), true);
  }

  // The route was decided from the same text and history before the
  // instructions were built; it is announced here, before block e.
  const bool enabled = cua_client::computer_use_enabled(connection);
  trace_route_selected(context.route, enabled);
  const ChatCapabilityRoute& route = context.route;
  const bool app_work = route.explicit_app_interaction || route.private_app_state;
  computer_use_task = !route.browser_selected() && app_work;
  if (!route.browser_selected() && !enabled && app_work && !route.artifact_authoring) {
    return tl::unexpected(ChatError(ChatError::ComputerUseDisabled{}));
  }

  if (auto checkpoint = cua_task_checkpoint_block(context.request_text, computer_use_task)) {
    add_context_item(state, std::move(*checkpoint), true);
  }
  if (auto browser = browser_or_cua_route(connection, route)) add_context_item(state, developer_message(*browser), true);
  if (auto workflow = selected_workflow_block(context.request_text)) {
    add_context_item(state, developer_message(*workflow), true);
  }
  if (context.conversation_summary) {
    add_context_item(state, user_message(std::string(kConversationDigestPreface) + *context.conversation_summary),
                     false);
  }
  for (json& item : history_items) add_input(state.request, std::move(item));
  return {};
}

// Tools, browser preflight and the allow-list of the turn's requests; the
// turn's browser session.
tl::expected<TurnBrowserSession, ChatError> choose_tools(TurnLoopState& state) {
  store::Store& store = state.inputs.store;
  TurnContext& context = state.context;
  TurnBrowserSession session = turn_session_owner_key(store, state.inputs.conversation_id);
  std::vector<ToolDefinition> tools = turn_tool_definitions(store.connection, session.owner_key);

  auto preflight = browser_preflight(context.route, state.inputs.turn);
  if (!preflight) return tl::unexpected(preflight.error());
  context.browser_ready = preflight->ready();
  context.browser_instance_state = preflight->instance_state;
  drop_browser_tool(tools, context.browser_ready);
  if (!context.browser_ready) {
    add_context_item(state, browser_extension_missing_block(), true);
    if (context.route.browser_selected() && !context.route.artifact_authoring) {
      return tl::unexpected(ChatError(ChatError::BrowserUnavailable{}));
    }
  }

  std::optional<std::vector<std::string>> allowed = route_tool_selection(tools, context.route, state.inputs.web_search);
  std::vector<json> offered = load_tools_definition(tools, allowed);
  const bool load_tools_offered = std::any_of(offered.begin(), offered.end(), [](const json& definition) {
    const auto name = definition.find("name");
    return name != definition.end() && name->is_string() && *name == kLoadToolsName;
  });
  if (allowed && load_tools_offered) allowed->emplace_back(kLoadToolsName);
  add_web_search_tool(offered, state.inputs.web_search, context.route);
  offer_turn_tools(state.request, std::move(tools), std::move(allowed), std::move(offered));
  return session;
}

// The deck steps of a turn that authors a pptx file.
void add_presentation_context(TurnLoopState& state) {
  TurnContext& context = state.context;
  const auto formats = artifact_format_label(context.request_text);
  if (!context.route.artifact_authoring || formats.size() != 1 || formats.front() != "pptx") return;
  add_input(state.request, developer_message(kDeckStoryboardNotice));
  auto roots = documents::load_authorized_roots(state.inputs.store.connection);
  const std::vector<std::string> no_roots;
  if (auto assets = collect_reusable_assets(context.messages, roots ? *roots : no_roots); !assets.empty()) {
    add_input(state.request, user_message(std::string(kDownloadedAssetsPreface) + common::write_json(json(assets))));
  }
  keep_presentation_base_input(state.request);
}

}  // namespace

std::string responses_request_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/responses";
}

tl::expected<void, ChatError> prepare_turn_context(TurnLoopState& state, bool& roots_replaced) {
  const TurnInputs& inputs = state.inputs;
  TurnContext& context = state.context;
  documents::StageGuard prepare = documents::task_timing_stage("context.prepare", json::object());
  if (auto loaded = load_history(inputs, context); !loaded) return loaded;

  documents::StageGuard attachments = documents::task_timing_stage("context.attachments", json::object());
  auto parts = build_user_input_parts(context.messages, attachment_source());
  if (!parts) return tl::unexpected(parts.error());
  context.previous_extra_roots = std::move(parts->previous_extra_roots);
  roots_replaced = true;
  attachments.finish_ok();

  documents::StageGuard system_prompt = documents::task_timing_stage("context.system_prompt", json::object());
  auto instructions = build_system_instructions(inputs.store.connection);
  if (!instructions) return tl::unexpected(instructions.error());
  system_prompt.finish_ok();

  context.route = route_chat_capability(context.request_text, context.messages);
  std::optional<std::string> skill;
  if (!context.route.browser_selected()) {
    skill = computer_use_skill_block(inputs.store.connection, context.request_text);
  }
  ResponseContract contract =
      response_contract_block(*instructions, skill ? std::optional<std::string_view>(*skill) : std::nullopt, true);
  context.context_prefix = contract.input;
  for (json& item : contract.input) add_input(state.request, std::move(item));
  context.preamble = std::move(contract.preamble);

  bool computer_use_task = false;
  if (auto blocks = add_context_blocks(state, std::move(parts->items), computer_use_task); !blocks) return blocks;
  auto session = choose_tools(state);
  if (!session) return tl::unexpected(std::move(session).error());

  auto client = open_model_http_client(inputs.turn.stop_token(), kModelClientTimeout);
  if (!client) return tl::unexpected(client.error());
  context.model_client = std::move(*client);
  context.model_client.service_wait = [events = inputs.events](bool waiting) {
    emit_turn_event(events, service_wait_event(waiting));
  };
  context.request_url = responses_request_url(inputs.base_url);

  emit_turn_event(inputs.events, response_format_event());

  auto kernel_namespace = cua_client::cua_kernel_namespace(inputs.store);
  if (!kernel_namespace) {
    return tl::unexpected(cua_repl_setup_failure(std::move(kernel_namespace.error())));
  }
  state.computer_use = open_computer_use(
      computer_use_task, cua_client::new_cua_call_context(*kernel_namespace, inputs.conversation_id,
                                                          context.request_text, inputs.turn.stop_token(),
                                                          inputs.cua_host));
  state.delivery = open_delivery_gate(context.request_text, context.route.local_artifact || computer_use_task);
  state.tool_round = open_tool_round(state.request.turn_tools, std::move(*session));
  add_presentation_context(state);

  prepare.finish_ok();
  return {};
}

}  // namespace tarvo::assistant
