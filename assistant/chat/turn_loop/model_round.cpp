#include "assistant/chat/turn_loop/model_round.hpp"

#include "account/backend_url.hpp"
#include "assistant/answer/answer_contract.hpp"
#include "assistant/chat/browser/browser_session.hpp"
#include "assistant/chat/ppt_resume/presentation_call_checks.hpp"
#include "assistant/offer/tool_allow_list.hpp"
#include "assistant/routing/turn_outcome.hpp"
#include "assistant/chat/arguments/tool_fingerprints.hpp"
#include "assistant/chat/recovery/tool_recovery_constraints.hpp"
#include "assistant/chat/turn_loop/request_state.hpp"
#include "assistant/chat/turn_loop/turn_events.hpp"
#include "assistant/chat/runtime/turn_steps.hpp"
#include "assistant/instructions/contract_blocks.hpp"
#include "assistant/model/failure_codes.hpp"
#include "assistant/model/output_classification.hpp"
#include "assistant/model/response_failure.hpp"
#include "assistant/stream/response_body_reader.hpp"
#include "assistant/stream/response_event_kind.hpp"
#include "assistant/stream/stream_recovery.hpp"
#include "documents/timing/task_timing.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_reader.hpp"
#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "cua/client/turn/turn_client.hpp"
#include "memory/app_settings.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace tarvo::assistant {
namespace {

using common::json_member;
using common::json_string_member;
using nlohmann::json;

constexpr std::string_view kChatLayoutSetting = "chat.layout";
constexpr std::string_view kUpdatePlanTool = "update_plan";
// Stream failures after which a finished presentation call may still run.
constexpr std::array<std::string_view, 4> kSealableFailures = {"stream_read", "network_body", "network_timeout",
                                                               "stream_incomplete"};

ChatError cancelled() { return ChatError(ChatError::Cancelled{}); }

bool offers_tool(const std::vector<json>& definitions, std::string_view name) {
  return std::any_of(definitions.begin(), definitions.end(), [&](const json& definition) {
    const std::string* found = json_string_member(definition, "name");
    return found != nullptr && *found == name;
  });
}

// The body of this round's request, and the round's offer record.
json prepare_request(const TurnLoopState& state, ModelRounds& rounds) {
  const TurnRequestState& request = state.request;
  const AnswerRepair& answer = state.answer;
  RequestPreamble preamble = state.context.preamble;
  preamble.compacted = rounds.context_compacted;
  json body = build_responses_request(state.inputs.model, request.full_input, request.offered_definitions,
                                      request.allowed_tools, request.previous_response_id, preamble, true);
  action_checkpoint_block(body, state.context.request_text, state.computer_use.computer_use_route);
  constrain_request_for_recovery(state.tool_round.value_maps, body);
  answer_contract_schema(body);
  auto layout = memory::get_app_setting(state.inputs.store.connection, kChatLayoutSetting);
  narrow_answer_schema_to_layout(body, layout ? *layout : std::nullopt);
  if (answer.text_only_answer) narrow_answer_schema_to_visual(body);
  if (state.delivery.tool_state.plan_update_required && !answer.repair_round &&
      offers_tool(request.offered_definitions, kUpdatePlanTool)) {
    body["tool_choice"] = {{"type", "function"}, {"name", kUpdatePlanTool}};
  } else if (answer.repair_round) {
    body["tool_choice"] = "none";
  }
  rounds.offer = offered_tool_names(body);
  return body;
}

// The error of a response whose status is not a success. A JSON error body
// says the cause when its code names one (a usage limit, a context too
// long, a key refused); with any other code (or none) a signature refused
// because this computer's clock is off is told as that, since signing in
// again would not help, and otherwise a status that names a cause (401,
// 402, 429, 5xx) says it, as for a body that is not JSON, and the body's
// message goes to the log.
ChatError status_failure(ModelResponse response, const std::string& request_id) {
  const std::uint16_t status = response.response.status;
  const bool clock_apart = refused_for_the_clock(status, response.response.headers);
  auto text = read_response_body_text(ResponseBodyReader(std::move(response)));
  if (!text) return text.error();
  const json document = common::parse_json_or_discarded(*text);
  std::optional<ChatError> classified;
  if (document.is_object() && json_member(document, "error") != nullptr && document["error"].is_object()) {
    classified = classify_response_failure(document, request_id);
  }
  const auto* api = classified ? classified->get_if<ChatError::Api>() : nullptr;
  if (api != nullptr && failure_code_names_cause(api->code)) return std::move(*classified);
  const bool key_refused = api != nullptr && is_key_refused_code(api->code);
  if (clock_apart && !key_refused) {
    common::logger("tarvo::assistant")->warn("model request refused status={} with the service's clock apart", status);
    return ChatError::Http{status, std::string(common::scalar_prefix(*text, kErrorBodyChars)), true};
  }
  if (classified && (api == nullptr || !failure_status_names_cause(status))) return std::move(*classified);
  if (api != nullptr) {
    common::logger("tarvo::assistant")
        ->warn("model request failed status={} error_code={} message={}{}", status, api->code, api->message,
               api->diagnostic);
  }
  return ChatError::Http{status, std::string(common::scalar_prefix(*text, kErrorBodyChars))};
}

json string_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

json member_or_null(const json* value, std::string_view name) {
  const json* found = json_member(value, name);
  return found != nullptr ? *found : json(nullptr);
}

std::uint64_t count_member(const json* value, std::string_view name) {
  const json* found = json_member(value, name);
  return found != nullptr && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// Every annotation of every content part of a message item, in order.
std::vector<json> message_annotations(const json& item) {
  std::vector<json> out;
  const json* content = json_member(item, "content");
  if (content == nullptr || !content->is_array()) return out;
  for (const json& part : *content) {
    const json* annotations = json_member(part, "annotations");
    if (annotations == nullptr || !annotations->is_array()) continue;
    out.insert(out.end(), annotations->begin(), annotations->end());
  }
  return out;
}

bool is_message_item(const json& item) {
  const std::string* type = json_string_member(item, "type");
  return type != nullptr && *type == "message";
}

void show_filtered(const TurnLoopState& state, ResponseStreamState& response, std::string_view piece) {
  show_answer_text(state, response, memory::scrub_memory_context(response.filter_buffer, piece));
}

// Answer text of a finished message item that did not come as deltas.
void present_message_item(const TurnLoopState& state, ResponseStreamState& response, const json& item) {
  const json* content = json_member(item, "content");
  const json parts = content != nullptr ? *content : json(nullptr);
  const std::string text = message_content_text(parts);
  show_filtered(state, response, present_answer_delta(response.presentation, text, message_content_has_refusal(parts)));
}

void log_usage(const TurnLoopState& state, const ResponseStreamState& response, const json* body) {
  const json* usage = json_member(body, "usage");
  const json* reasoning = json_member(json_member(usage, "output_tokens_details"), "reasoning_tokens");
  const std::string* response_model = json_string_member(body, "model");
  const std::string* effort = json_string_member(json_member(body, "reasoning"), "effort");
  const std::string* response_id = json_string_member(body, "id");
  common::logger("tarvo::assistant")
      ->info("{} model={} iteration={} request_id={} response_model={} response_reasoning_effort={} response_id={} "
             "input_tokens={} cached_tokens={} output_tokens={}{}",
             kResponseUsageLog, state.inputs.model, state.rounds.iteration, response.request_id,
             response_model != nullptr ? *response_model : std::string(), effort != nullptr ? *effort : std::string(),
             response_id != nullptr ? *response_id : std::string(), count_member(usage, "input_tokens"),
             count_member(json_member(usage, "input_tokens_details"), "cached_tokens"),
             count_member(usage, "output_tokens"),
             reasoning != nullptr && reasoning->is_number_unsigned()
                 ? " reasoning_tokens=" + std::to_string(reasoning->get<std::uint64_t>())
                 : std::string());
}

void on_completed(TurnLoopState& state, ModelRounds& rounds, ResponseStreamState& response, const json& event) {
  const json* body = json_member(event, "response");
  response.stored = should_store_response(state.inputs.base_url, body != nullptr ? *body : json(nullptr),
                                          account::model_provider_api_host());
  response_has_compaction_item(rounds.context_compacted, body);
  const json* output = json_member(body, "output");
  if (output != nullptr && output->is_array()) {
    for (const json& item : *output) {
      if (is_message_item(item)) present_message_item(state, response, item);
    }
  }
  log_usage(state, response, body);
  response.completed = true;
  if (output == nullptr || !output->is_array()) return;
  response.response_output.assign(output->begin(), output->end());
  for (const json& item : *output) {
    if (is_message_item(item)) record_citations(state.request, message_annotations(item), true);
  }
}

void on_text_delta(const TurnLoopState& state, ResponseStreamState& response, const json& event, bool refusal) {
  const std::string* delta = json_string_member(event, "delta");
  if (refusal) switch_to_raw_mode(response.presentation);
  show_filtered(state, response,
                present_structured_answer(response.presentation, delta != nullptr ? *delta : std::string_view()));
}

void on_item_added(const TurnLoopState& state, ResponseStreamState& response, const json& event) {
  const json* item = json_member(event, "item");
  const std::string* type = json_string_member(item, "type");
  if (type == nullptr) return;
  std::string name;
  if (*type == "apply_patch_call") {
    name = "apply_patch";
  } else if (*type == "function_call") {
    const std::string* called = json_string_member(item, "name");
    if (called == nullptr) return;
    name = *called;
  } else {
    return;
  }
  const std::string* id = json_string_member(item, "id");
  if (id == nullptr) return;
  response.pending_calls.insert_or_assign(*id, PendingToolCall{name, 0});
  emit_turn_event(state.inputs.events, tool_call_pending_event(name));
}

void on_arguments_delta(const TurnLoopState& state, ResponseStreamState& response, const json& event) {
  const std::string* item_id = json_string_member(event, "item_id");
  if (item_id == nullptr) return;
  const auto pending = response.pending_calls.find(*item_id);
  if (pending == response.pending_calls.end()) return;
  const std::string* delta = json_string_member(event, "delta");
  const std::string_view text = delta != nullptr ? std::string_view(*delta) : std::string_view();
  pending->second.argument_bytes += text.size();
  emit_turn_event(state.inputs.events, tool_call_args_delta_event(pending->second.name, text, pending->second.argument_bytes));
}

void on_item_done(TurnLoopState& state, ResponseStreamState& response, const json& event) {
  const json* found = json_member(event, "item");
  json item = found != nullptr ? *found : json(nullptr);
  if (const std::string* id = json_string_member(item, "id")) response.pending_calls.erase(*id);
  response.response_output.push_back(item);
  const std::string* type = json_string_member(item, "type");
  if (type == nullptr) return;
  if (*type == "message") {
    present_message_item(state, response, item);
    record_citations(state.request, message_annotations(item), false);
  } else if (*type == "function_call") {
    const std::string* name = json_string_member(item, "name");
    const std::string* arguments = json_string_member(item, "arguments");
    json parsed = common::parse_model_json_or_discarded(arguments != nullptr ? *arguments : std::string_view("{}"));
    if (parsed.is_discarded()) parsed = json::object();
    emit_turn_event(state.inputs.events, tool_call_start_event(name != nullptr ? *name : std::string(), std::move(parsed)));
    response.function_calls.push_back(std::move(item));
  } else if (*type == "apply_patch_call") {
    emit_turn_event(state.inputs.events, tool_call_start_event("apply_patch", member_or_null(&item, "operation")));
    response.function_calls.push_back(std::move(item));
  } else if (*type == "web_search_call") {
    const std::string status(result_status_kind(item));
    emit_turn_event(state.inputs.events, web_search_event(status, member_or_null(&item, "action")));
    record_tool_step(state.request, {{"name", "web_search"},
                                     {"result_summary", web_search_outcome(item)},
                                     {"status", status},
                                     {"succeeded", status == "completed"},
                                     {"summary", member_or_null(&item, "action")}});
  }
}

// A failed or incomplete response: a checkpoint when a deck turn is asked
// again after an output-limit stop, else the response's failure.
tl::expected<RoundEnd, ChatError> on_failed(TurnLoopState& state, ResponseStreamState& response, const json& event,
                                            documents::StageGuard& request, cua_client::ModelWaitGuard& status) {
  const bool limit_known = response.max_output_tokens.has_value();
  if (!is_output_limit_stop(event, limit_known, response.max_output_tokens.value_or(0)) ||
      !rerequest_deck_turn(state.request, true)) {
    return tl::unexpected(classify_response_failure(event, response.request_id));
  }
  for (const json& call : response.function_calls) {
    const std::string* name = json_string_member(call, "name");
    emit_turn_event(state.inputs.events, tool_call_result_event(name != nullptr ? *name : std::string("apply_patch"),
                                       {{"status", "not_executed"}, {"effect_state", "none"}}));
  }
  request.finish("output_limit_checkpoint",
                 {{"request_id", response.request_id}, {"response_id", string_or_null(response.response_id)}});
  status.answered();
  return RoundEnd::kRestart;
}

// A broken stream may still end the round when its only call, a finished
// presentation, can run and resume on a fresh chain.
bool may_seal_presentation_call(const TurnLoopState& state, const ResponseStreamState& response,
                                const ChatError& error) {
  const std::string_view code = chat_failure_code(error);
  return std::find(kSealableFailures.begin(), kSealableFailures.end(), code) != kSealableFailures.end() &&
         state.request.presentation_retry.base_input && !state.answer.repair_round && response.response_id &&
         response.pending_calls.empty() && is_completed_presentation_call(response.function_calls) &&
         tool_allowed("create_presentation", state.request.allowed_tools);
}

enum class EventEnd { kNext, kCompleted, kRestart };

tl::expected<EventEnd, ChatError> on_event(TurnLoopState& state, ModelRounds& rounds, ResponseStreamState& response,
                                           const json& event, documents::StageGuard& request,
                                           cua_client::ModelWaitGuard& status) {
  record_stream_event_timing(response.stream_timing, event);
  const json* body = json_member(event, "response");
  if (const json* limit = json_member(body, "max_output_tokens"); limit != nullptr && limit->is_number_unsigned()) {
    response.max_output_tokens = limit->get<std::uint64_t>();
  }
  for (const ReasoningSummaryUpdate& update :
       handle_reasoning_summary_event(rounds.reasoning_summaries, rounds.iteration, event)) {
    emit_turn_event(state.inputs.events, reasoning_event(update));
  }
  if (!response.response_id) {
    if (const std::string* id = json_string_member(body, "id")) response.response_id = *id;
  }
  switch (response_event_kind(event)) {
    case ResponseEventKind::kError:
    case ResponseEventKind::kResponseError:
    case ResponseEventKind::kFailed:
    case ResponseEventKind::kIncomplete: {
      auto failed = on_failed(state, response, event, request, status);
      if (!failed) return tl::unexpected(std::move(failed).error());
      return EventEnd::kRestart;
    }
    case ResponseEventKind::kCompleted:
      on_completed(state, rounds, response, event);
      return EventEnd::kCompleted;
    case ResponseEventKind::kOutputTextDelta:
      on_text_delta(state, response, event, false);
      break;
    case ResponseEventKind::kRefusalDelta:
      on_text_delta(state, response, event, true);
      break;
    case ResponseEventKind::kOutputItemAdded:
      on_item_added(state, response, event);
      break;
    case ResponseEventKind::kFunctionCallArgumentsDelta:
      on_arguments_delta(state, response, event);
      break;
    case ResponseEventKind::kWebSearchCallInProgress:
      emit_turn_event(state.inputs.events, web_search_event("in_progress", member_or_null(&event, "action")));
      break;
    case ResponseEventKind::kOutputItemDone:
      on_item_done(state, response, event);
      break;
    default:
      break;
  }
  return EventEnd::kNext;
}

}  // namespace

void show_answer_text(const TurnLoopState& state, ResponseStreamState& response, std::string_view text) {
  if (text.empty()) return;
  const bool held = state.delivery.hold_text_for_document_gate;
  if (!response.first_text_marked) {
    documents::task_timing_mark("presentation.first_decoded_text", {{"held_for_document_gate", held}});
    response.first_text_marked = true;
  }
  response.answer_text.append(text);
  if (!held && !state.answer.repair_round) emit_turn_event(state.inputs.events, text_delta_event(text));
}

void show_rest_of_answer(const TurnLoopState& state, ResponseStreamState& response) {
  show_answer_text(state, response, memory::finish_memory_context_scrub(response.filter_buffer));
}

tl::expected<RoundEnd, ChatError> run_model_round(TurnLoopState& state, std::optional<ResponseStreamState>& response) {
  const TurnInputs& inputs = state.inputs;
  const TurnContext& context = state.context;
  ModelRounds& rounds = state.rounds;
  if (inputs.turn.is_cancelled()) return tl::unexpected(cancelled());
  if (rounds.iteration < std::numeric_limits<std::uint64_t>::max()) ++rounds.iteration;
  documents::task_timing_set_round(rounds.iteration);
  documents::StageGuard request =
      documents::task_timing_stage(documents::kStageModelRequest, {{"streaming", true},
                                             {"chained", state.request.previous_response_id.has_value()},
                                             {"input_items", state.request.full_input.size()},
                                             {"tool_definitions", state.request.offered_definitions.size()}});
  documents::StageGuard prepare = documents::task_timing_stage("model.prepare_request", json::object());
  const json body = prepare_request(state, rounds);
  prepare.finish_ok();
  const std::string* effort = json_string_member(json_member(body, "reasoning"), "effort");
  documents::task_timing_mark("model.request_configuration",
                   {{"model", inputs.model},
                    {"reasoning_effort", effort != nullptr ? json(*effort) : json(nullptr)},
                    {"hold_text_for_document_gate", state.delivery.hold_text_for_document_gate}});

  cua_client::ModelWaitGuard status = cua_client::begin_model_wait_status(state.computer_use.cua_context);
  auto sent =
      call_model_responses(context.model_client, context.request_url, inputs.session_token, body, inputs.events);
  if (!sent) {
    const ChatError& error = sent.error();
    if (const auto* http = error.get_if<ChatError::Http>(); http != nullptr && http->status == 409) {
      const json document = common::parse_json_or_discarded(http->body);
      // An unsettled or lost parent: the deck turn goes on unchained.
      if (!document.is_discarded() &&
          (is_previous_response_not_settled(http->status, document) ||
           is_previous_response_not_found(http->status, document)) &&
          rerequest_deck_turn(state.request, false)) {
        request.finish("detached_parent", json::object());
        status.answered();
        return RoundEnd::kRestart;
      }
    }
    return tl::unexpected(std::move(sent).error());
  }
  if (inputs.turn.is_cancelled()) return tl::unexpected(cancelled());
  std::string request_id = printable_request_id(sent->response.headers);
  const std::uint16_t http_status = sent->response.status;
  if (http_status < 200 || http_status > 299) return tl::unexpected(status_failure(std::move(*sent), request_id));

  ResponseStreamState& round = response.emplace();
  round.request_id = std::move(request_id);
  round.stream.emplace(new_response_stream_state(std::move(*sent), context.request_url, inputs.session_token));
  for (;;) {
    auto next = handle_model_response(*round.stream, inputs.events);
    if (!next) {
      if (inputs.turn.is_cancelled()) return tl::unexpected(cancelled());
      if (!may_seal_presentation_call(state, round, next.error())) return tl::unexpected(std::move(next).error());
      round.stored = true;
      round.sealed_after_disconnect = true;
      break;
    }
    if (!*next) {
      if (round.completed) break;
      return tl::unexpected(ChatError(ChatError::BadJson{std::string(kStreamEndedEarly)}));
    }
    if (inputs.turn.is_cancelled()) return tl::unexpected(cancelled());
    auto handled = on_event(state, rounds, round, **next, request, status);
    if (!handled) return tl::unexpected(std::move(handled).error());
    if (*handled == EventEnd::kRestart) return RoundEnd::kRestart;
    if (*handled == EventEnd::kCompleted) break;
  }

  finish_model_stream_timing(round.stream_timing);
  request.finish(round.sealed_after_disconnect ? "sealed_tool_after_disconnect" : documents::kOutcomeOk,
                 {{"request_id", round.request_id},
                  {"response_id", string_or_null(round.response_id)},
                  {"tool_calls", round.function_calls.size()},
                  {"output_chars", common::scalar_count(round.answer_text)}});
  status.answered();
  if (state.answer.repair_round && !round.function_calls.empty()) {
    return tl::unexpected(ChatError(ChatError::BadJson{std::string(kRepairMustNotCallTools)}));
  }
  return RoundEnd::kResponse;
}

}  // namespace tarvo::assistant
