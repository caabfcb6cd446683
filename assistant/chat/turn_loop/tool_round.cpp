#include "assistant/chat/turn_loop/tool_round.hpp"

#include "assistant/answer/widget_store.hpp"
#include "assistant/chat/browser/browser_action.hpp"
#include "assistant/chat/browser/browser_budget.hpp"
#include "assistant/chat/runtime/parallel_batch.hpp"
#include "assistant/chat/turn_loop/sandbox_setup_notice.hpp"
#include "assistant/chat/ppt_resume/repeated_call.hpp"
#include "assistant/offer/tool_allow_list.hpp"
#include "assistant/chat/arguments/tool_argument_checks.hpp"
#include "assistant/chat/arguments/tool_arguments.hpp"
#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/chat/arguments/tool_fingerprints.hpp"
#include "assistant/chat/recovery/tool_recovery.hpp"
#include "assistant/chat/recovery/tool_recovery_outcome.hpp"
#include "assistant/chat/turn_loop/native_tool_calls.hpp"
#include "assistant/file_changes/artifact_alignment.hpp"
#include "documents/files/authorized_roots.hpp"
#include "assistant/routing/message_text.hpp"
#include "assistant/stream/long_string_elider.hpp"
#include "assistant/chat/turn_loop/request_state.hpp"
#include "assistant/chat/turn_loop/tool_call_delivery.hpp"
#include "assistant/chat/runtime/turn_steps.hpp"
#include "documents/timing/task_timing.hpp"
#include "common/json/json_member.hpp"
#include "common/logging/logging.hpp"
#include "common/time/time.hpp"
#include "cua/client/turn/turn_client.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kLocalAuthoringStreamEnded =
    "response stream ended after local authoring; draft preserved";

std::uint64_t now_unix_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(common::now_unix_millis(), 0)); }

std::uint64_t whole_ms_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

json error_result(std::string text) { return json{{"error", std::move(text)}}; }

const ToolDefinition* find_tool(const std::vector<ToolDefinition>& tools, std::string_view name) {
  const auto found =
      std::find_if(tools.begin(), tools.end(), [&](const ToolDefinition& tool) { return tool.name == name; });
  return found == tools.end() ? nullptr : &*found;
}

// Name, call_id and arguments of one call item.
ToolCallRecord read_call(const json& item) {
  ToolCallRecord call;
  const std::string* type = common::json_string_member(item, "type");
  const std::string* call_id = common::json_string_member(item, "call_id");
  if (call_id != nullptr) call.call_id = *call_id;
  if (type != nullptr && *type == "apply_patch_call") {
    call.patch_call = true;
    call.name = "apply_patch";
    const json* operation = common::json_member(item, "operation");
    call.arguments = operation != nullptr ? *operation : json(nullptr);
    return call;
  }
  const std::string* name = common::json_string_member(item, "name");
  if (name != nullptr) call.name = *name;
  const std::string* text = common::json_string_member(item, "arguments");
  if (text != nullptr && *text == kElidedStringValue) {
    call.arguments = invalid_arguments_object(std::string(kArgumentsTooLarge));
    return call;
  }
  auto parsed = parse_tool_arguments_json(text != nullptr ? std::string_view(*text) : std::string_view("{}"));
  call.arguments = parsed ? std::move(*parsed) : invalid_arguments_object(std::move(parsed).error());
  return call;
}

// The first problem with the call's arguments that applies; none when the
// call may run.
std::optional<std::string> argument_problem(const ToolCallRecord& call, const ToolDefinition* tool) {
  if (const std::string* invalid = common::json_string_member(call.arguments, kInvalidToolArgumentsMember)) {
    return *invalid;
  }
  if (call.patch_call) {
    if (auto checked = check_patch_operation(call.arguments); !checked) return std::move(checked).error();
  } else if (tool != nullptr) {
    if (auto checked = validate_tool_call_arguments(*tool, call.arguments); !checked) {
      return std::move(checked).error();
    }
  }
  return std::nullopt;
}

// Runs the call through its handler; the browser budget and the computer-use
// context count what it does.
tl::expected<json, std::string> dispatch(const TurnLoopState& state, ToolRoundState& round, ComputerUse& computer_use,
                                         ToolCallRecord& call, const ToolDefinition* tool) {
  store::Connection& store = state.inputs.store.connection;
  if (call.patch_call) return run_apply_patch(store, call.arguments);
  if (tool == nullptr) return tl::unexpected("unknown tool: " + call.name);
  if (call.name == "shell" || call.name == "write_stdin") {
    if (!tool->handler) return tl::unexpected(std::string(kToolNotAvailablePrefix) + call.name);
    const auto run = [&] {
      return run_turn_tool_handler(call.name, *tool->handler, store, call.arguments, state.inputs.turn.stop_token());
    };
    if (call.name == "shell") return run_shell_with_setup_notice(state.inputs.events, run, &call.sandbox_setup);
    return run();
  }
  if (call.name == "browser") {
    const ChatCancellation& turn = state.inputs.turn;
    const std::string& owner = round.session_key.owner_key;
    return run_budgeted_browser_call(
        call.arguments, state.context.browser_instance_state, round.limits,
        [&](const json& arguments) {
          return run_browser_action(store, arguments, owner, turn, state.context.browser_instance_state);
        });
  }
  if (call.name == kCuaReplToolName) return cua_client::build_cua_repl_tool(computer_use.cua_context, call.arguments);
  if (call.name == "render_ui") return store_ui_widget(store, state.inputs.conversation_id, call.arguments);
  if (call.name == "generate_image") {
    return run_generate_image(store, call.arguments, round.session_key.owner_key, state.inputs.turn,
                              state.inputs.session_token, state.inputs.base_url);
  }
  if (!tool->handler) return tl::unexpected(std::string(kToolNotAvailablePrefix) + call.name);
  return (*tool->handler)(store, call.arguments);
}

// The result of a call the round runs itself.
void run_here(TurnLoopState& state, ToolCallRecord& call, const ToolDefinition* tool, std::optional<json> recovery) {
  std::optional<std::string> problem = argument_problem(call, tool);
  std::optional<json> repeat;
  if (!recovery) repeat = guard_duplicate_tool_calls(state.tool_round.value_maps, call.name, call.arguments);
  if (recovery) {
    call.result = std::move(*recovery);
  } else if (repeat) {
    call.result = std::move(*repeat);
  } else if (problem) {
    call.result = invalid_tool_arguments_error(std::move(*problem));
  } else if (!tool_allowed(call.name, state.request.allowed_tools)) {
    call.result = error_result("tool `" + call.name + "` is not allowed for this capability route");
  } else if (auto steered = steer_deck_creation(state.context.request_text, call.name, call.arguments)) {
    call.result = error_result(std::move(*steered));
  } else if (auto repeated = refuse_repeated_call(state.request.presentation_retry, call.name, call.arguments,
                                                  state.request.tool_steps)) {
    call.result = invalid_tool_arguments_error(std::move(*repeated));
  } else {
    call.ran = call.patch_call || tool != nullptr;
    auto returned = dispatch(state, state.tool_round, state.computer_use, call, tool);
    if (returned) {
      call.ok = tool_receipt_status(*returned);
      call.result = std::move(*returned);
    } else {
      call.result = error_result(std::move(returned).error());
    }
    return;
  }
  call.ok = false;
}

bool is_failed_render_or_audit(const json& result) {
  const std::string* status = common::json_string_member(result, "status");
  return status != nullptr && (*status == "render_failed" || *status == "failed_static_audit");
}

json member_or_null(const json& value, std::string_view name) {
  const json* member = common::json_member(value, name);
  return member != nullptr ? *member : json(nullptr);
}

// "tool_error" or "ok" for the call's timing; records what a failure asks
// of the model on the way.
std::string_view settle_outcome(TurnLoopState& state, const ToolCallRecord& call) {
  if (call.ok) {
    if (call.name == "load_tools") offer_loaded_tools(state.request, call.result);
    const json* exit_code = common::json_member(call.result, "exit_code");
    const bool nonzero_exit =
        exit_code != nullptr && exit_code->is_number_integer() &&
        !(exit_code->is_number_unsigned() ? exit_code->get<std::uint64_t>() == 0 : exit_code->get<std::int64_t>() == 0);
    return nonzero_exit || is_failed_render_or_audit(call.result) ? "tool_error" : documents::kOutcomeOk;
  }
  const json* recovery = common::json_member(call.result, "recovery");
  const json* duplicate = common::json_member(recovery, "duplicate_rejected");
  documents::task_timing_mark(
      "tool.recovery",
      {{"tool", call.name},
       {"action", recovery != nullptr ? member_or_null(*recovery, "action") : nullptr},
       {"code", recovery != nullptr ? member_or_null(*recovery, "code") : nullptr},
       {"duplicate_rejected", duplicate != nullptr && duplicate->is_boolean() ? duplicate->get<bool>() : false}});
  return "tool_error";
}

json execute_stage_details(const json& result) {
  const json* exit_code = common::json_member(result, "exit_code");
  const json* running = common::json_member(result, "running");
  const json* artifacts = common::json_member(result, "artifacts");
  return {{"exit_code", exit_code != nullptr && exit_code->is_number_integer() ? *exit_code : json(nullptr)},
          {"running", running != nullptr && running->is_boolean() ? *running : json(nullptr)},
          {"bytes", result_bytes(result)},
          {"artifacts", artifacts != nullptr && artifacts->is_array() ? json(artifacts->size()) : json(nullptr)}};
}

// The task.plan summary of an update_plan result's steps; null when there
// is none.
json plan_summary(const json& result) {
  const json* steps = common::json_member(result, "steps");
  if (steps == nullptr || !steps->is_array() || steps->empty()) return nullptr;
  return plan_step_statuses(*steps);
}

// A failed deck call shows the model its draft's status, starting at the
// element its first finding names, so the repair can target it directly.
void add_native_draft(store::Connection& store, ToolCallRecord& call) {
  if (call.ok || (call.name != "create_presentation" && call.name != "edit_presentation")) return;
  const std::string* path = common::json_string_member(call.arguments, "path");
  if (path == nullptr || !call.result.is_object()) return;
  auto resolved = documents::authorize_tool_path(store, *path);
  if (!resolved) return;
  const std::string* error = common::json_string_member(call.result, "error");
  if (auto status = slide_element_ref_regex(store, *resolved, error != nullptr ? *error : std::string_view())) {
    call.result["native_draft"] = std::move(*status);
  }
}

tl::expected<void, ChatError> run_call(TurnLoopState& state, ResponseStreamState& response, ParallelBatchResults& batch,
                                       std::size_t index) {
  if (state.inputs.turn.is_cancelled()) return tl::unexpected(ChatError::Cancelled{});
  ToolRoundState& round = state.tool_round;
  const std::vector<ToolDefinition>& tools = state.request.turn_tools;
  auto slot = run_parallel_tool_batch({batch, response.function_calls, index, state.inputs.store.connection, tools,
                                       state.rounds.offer.names, state.inputs.turn, round.value_maps,
                                       response.stream_timing});
  if (!slot) return tl::unexpected(std::move(slot).error());

  ToolCallRecord call = read_call(response.function_calls[index]);
  // What runs is the call with its created file named in the requested format.
  if (call.name == "apply_patch") {
    call.arguments = align_patch_paths_to_artifact(state.context.request_text, std::move(call.arguments));
  }
  if (!*slot) documents::end_timing_stage_ok(response.stream_timing.wait_dispatch_stages, call.call_id);

  std::optional<json> recovery = reject_unoffered_tool_call(state.rounds.offer, call.name);
  if (!recovery && call.name == "browser" && !state.context.browser_ready) {
    return tl::unexpected(ChatError::BrowserUnavailable{});
  }
  const ToolDefinition* tool = find_tool(tools, call.name);
  if (call.name == "browser" && tool_allowed("browser", state.request.allowed_tools)) {
    round.session_key.browser_used = true;
  }

  documents::StageGuard execute;
  if (*slot) {
    ParallelToolResult& outcome = **slot;
    call.result = std::move(outcome.output);
    call.ok = outcome.succeeded;
    call.ran = true;
    call.parallel = true;
    call.started_at_ms = outcome.started_at_ms;
    call.execution_ms = outcome.elapsed_ms;
  } else {
    execute = start_sequential_execute_stage(call.name, call.call_id);
    const auto started = Clock::now();
    call.started_at_ms = now_unix_ms();
    run_here(state, call, tool, std::move(recovery));
    call.execution_ms = whole_ms_since(started);
  }

  add_native_draft(state.inputs.store.connection, call);
  if (call.ran) {
    record_tool_outcome(round.value_maps, call.name, call.arguments, call.result, call.ok);
  } else {
    classify_unrun_tool_failure(call.name, call.result);
  }
  const std::string_view outcome = settle_outcome(state, call);
  if (!*slot) execute.finish(outcome, execute_stage_details(call.result));
  if (call.name == "update_plan" && call.ok) documents::task_timing_mark("task.plan", {{"steps", plan_summary(call.result)}});

  return deliver_tool_result(state, call);
}

}  // namespace

ToolRoundState open_tool_round(const std::vector<ToolDefinition>& tools, TurnBrowserSession session_key) {
  return {.value_maps = new_tool_recovery_state(tools),
          .limits = new_browser_action_budget(),
          .session_key = std::move(session_key)};
}

ComputerUse open_computer_use(bool computer_use_route, cua_client::CuaCallContext cua_context) {
  return {.computer_use_route = computer_use_route, .cua_context = std::move(cua_context)};
}

void close_browser_task(ToolRoundState& round) { browser_task_cleanup(round.session_key); }

tl::expected<void, ChatError> run_tool_round(TurnLoopState& state, ResponseStreamState& response) {
  if (auto continued = continue_after_response(state.request, response, state.context.context_prefix,
                                               state.inputs.turn);
      !continued) {
    return continued;
  }
  start_round_deliveries(state.delivery);
  ParallelBatchResults batch;
  for (std::size_t index = 0; index < response.function_calls.size(); ++index) {
    if (auto ran = run_call(state, response, batch, index); !ran) return ran;
  }

  if (response.sealed_after_disconnect &&
      !rerequest_deck_turn(state.request, false)) {
    return tl::unexpected(ChatError::BadJson{std::string(kLocalAuthoringStreamEnded)});
  }
  common::logger(kChatLogTarget)->debug("streaming chat tool-call iteration iteration={}", state.rounds.iteration);
  return {};
}

}  // namespace tarvo::assistant
