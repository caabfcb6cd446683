#include "assistant/chat/turn_loop/answer_finalisation.hpp"

#include "assistant/answer/answer_contract.hpp"
#include "assistant/answer/response_format_marker.hpp"
#include "assistant/answer/ui_spec.hpp"
#include "assistant/answer/ui_widgets.hpp"
#include "assistant/chat/delivery/delivery_gate.hpp"
#include "assistant/chat/turn_loop/model_round.hpp"
#include "assistant/chat/turn_loop/request_state.hpp"
#include "assistant/chat/turn_loop/tool_call_delivery.hpp"
#include "assistant/chat/turn_loop/tool_round.hpp"
#include "assistant/chat/turn_loop/turn_events.hpp"
#include "assistant/context/memory_context.hpp"
#include "assistant/instructions/contract_blocks.hpp"
#include "assistant/routing/turn_outcome.hpp"
#include "common/json/json_writer.hpp"
#include "cua/client/turn/turn_client.hpp"
#include "documents/timing/task_timing.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/memory_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// The times in a row the model may give one answer the delivery gate turns
// away before the turn ends.
constexpr std::uint32_t kRejectedAnswerRepeats = 3;
// What the user reads when the turn ends that way. The gate's own notice is
// written for the model ("Do not answer or claim completion yet"); the user
// needs to know what happened to the document and what to do next.
constexpr std::string_view kDeliveryGateGaveUp =
    "Tarvo stopped before delivering the document: it still had not passed its checks after the same answer came "
    "back three times. The files written so far are kept; open them to see where they stand, or ask again to "
    "continue.";
constexpr std::string_view kStillOpenHeading = "\nStill to check: ";

// The user's text for a gate notice: what happened, and the files whose
// checks are still open (each "- <file>: <what the model still owes>" line
// of the notice names one).
std::string delivery_gate_gave_up_text(std::string_view notice) {
  std::vector<std::string_view> files;
  for (std::size_t at = 0; at < notice.size();) {
    std::size_t end = notice.find('\n', at);
    if (end == std::string_view::npos) end = notice.size();
    const std::string_view line = notice.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("- ")) continue;
    const std::size_t colon = line.find(": ");
    const std::string_view file = line.substr(2, colon == std::string_view::npos ? std::string_view::npos : colon - 2);
    if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  }
  std::string text(kDeliveryGateGaveUp);
  if (!files.empty()) text += fmt::format("{}{}", kStillOpenHeading, fmt::join(files, ", "));
  return text;
}

// Keeps the answer's visual as a widget of the conversation and shows it as
// a render_ui call.
tl::expected<void, ChatError> store_visual(TurnLoopState& state, const json& visual) {
  auto stored =
      record_answer_visual(state.request, state.inputs.store.connection, state.inputs.conversation_id, visual);
  if (!stored) return tl::unexpected(std::move(stored).error());
  if (*stored) {
    const json& widget = **stored;
    emit_turn_event(state.inputs.events, tool_call_start_event("render_ui", widget.value("arguments", json(nullptr))));
    emit_turn_event(state.inputs.events, tool_call_result_event("render_ui", widget.value("result_summary", json(nullptr))));
  }
  return {};
}

struct Rendering {
  std::optional<std::string> visual_error;
  std::optional<json> deferred_visual;
  // A repair round was set up instead.
  bool repair = false;
};

tl::expected<Rendering, ChatError> render_response(TurnLoopState& state, ResponseStreamState& response) {
  documents::StageGuard finalize = documents::task_timing_stage("presentation.finalize", json::object());
  Rendering out;
  const bool has_calls = !response.function_calls.empty();
  if (!has_calls || !response.presentation.raw.empty()) {
    auto rendered = render_final_answer(response.presentation);
    if (!rendered) {
      std::string& error = rendered.error();
      if (state.answer.repair_round || has_calls) {
        return tl::unexpected(ChatError(ChatError::BadJson{std::move(error)}));
      }
      auto repair = answer_contract_error_text(error);
      if (!repair) return tl::unexpected(ChatError(ChatError::BadJson{std::move(error)}));
      const json reason = {{"reason", "untyped_link"}};
      finalize.finish("repair_required", reason);
      documents::task_timing_mark("presentation.answer_repair", reason);
      restart_on_chain(state.request, response.response_id, *repair);
      state.answer.repair_round = true;
      out.repair = true;
      return out;
    }
    if (rendered->visual) {
      if (auto valid = ui_spec_compile(*rendered->visual); !valid) {
        out.visual_error = std::move(valid.error());
      } else if (!state.computer_use.computer_use_route) {
        if (auto stored = store_visual(state, *rendered->visual); !stored) return tl::unexpected(stored.error());
      } else {
        out.deferred_visual = std::move(rendered->visual);
      }
    }
  }
  show_rest_of_answer(state, response);
  finalize.finish_ok();
  return out;
}

// The notices that keep a response without calls from ending the turn;
// true when one started the next round.
tl::expected<bool, ChatError> follow_up_notice(TurnLoopState& state, const ResponseStreamState& response) {
  AnswerRepair& answer = state.answer;
  if (auto notice = take_delivery_notice(state.delivery)) {
    // A model that keeps giving the answer the gate turned away will not
    // mend it in the rounds left: the turn ends with the gate's reason.
    if (response.answer_text == answer.rejected_answer) {
      ++answer.rejected_repeats;
    } else {
      answer.rejected_answer = response.answer_text;
      answer.rejected_repeats = 1;
    }
    if (answer.rejected_repeats >= kRejectedAnswerRepeats) {
      return tl::unexpected(ChatError(ChatError::RoundLimit{delivery_gate_gave_up_text(*notice)}));
    }
    restart_on_chain(state.request, response.response_id, *notice);
    answer.repair_round = false;
    return true;
  }
  if (auto check = cua_client::cua_unverified_completion_notice(state.computer_use.cua_context)) {
    if (check->kind == cua_client::CuaCompletionCheck::Kind::kIncomplete) {
      return tl::unexpected(ChatError(ChatError::ComputerUseIncomplete{std::move(check->text)}));
    }
    answer.final_text.clear();
    restart_on_chain(state.request, response.response_id, check->text);
    answer.repair_round = false;
    answer.text_only_answer = false;
    return true;
  }
  return false;
}

std::optional<std::string> json_text_unless_empty(const std::vector<json>& values) {
  if (values.empty()) return std::nullopt;
  return common::write_json(json(values));
}

// The answer's tool_calls: the turn's steps, its reasoning summary, the
// response format marker and the turn's timing.
std::vector<json> answer_steps(const TurnLoopState& state, std::uint64_t elapsed) {
  std::vector<json> steps = state.request.tool_steps;
  const ReasoningSummaryList& reasoning = state.rounds.reasoning_summaries;
  if (!reasoning.entries.empty()) steps.push_back(reasoning_summary_item_from_parts(reasoning));
  ensure_response_format_marker(steps);
  upsert_turn_timing_item(steps, elapsed, "completed");
  return steps;
}

tl::expected<void, ChatError> store_answer(TurnLoopState& state) {
  const TurnInputs& inputs = state.inputs;
  const std::string& final_text = state.answer.final_text;
  close_browser_task(state.tool_round);
  const std::uint64_t elapsed = documents::turn_elapsed(state.started);
  const std::optional<std::string> citations = json_text_unless_empty(state.request.citations);
  const std::optional<std::string> tool_calls = json_text_unless_empty(answer_steps(state, elapsed));
  if (inputs.turn.is_cancelled()) return tl::unexpected(ChatError(ChatError::Cancelled{}));

  documents::StageGuard persist = documents::task_timing_stage("answer.persist", json::object());
  auto id = memory::insert_chat_message(inputs.store.connection, inputs.conversation_id,
                                        memory::MessageRole::kAssistant, final_text, tool_calls, citations,
                                        std::nullopt);
  if (!id) return tl::unexpected(ChatError(ChatError::Memory{memory::fmt_memory_error(id.error())}));
  persist.finish_ok();
  documents::task_timing_message_persisted("assistant", *id);
  close_browser_task(state.tool_round);
  emit_turn_event(state.inputs.events, done_event(final_text, *id, inputs.conversation_id, elapsed));

  const std::vector<memory::Message>& messages = state.context.messages;
  const auto last_user = std::find_if(messages.rbegin(), messages.rend(), [](const memory::Message& m) {
    return m.role == memory::MessageRole::kUser;
  });
  if (last_user != messages.rend()) {
    documents::StageGuard enrichment = documents::task_timing_stage("memory.post_answer_enrichment", json::object());
    if (PostAnswerWork* later = post_answer_work()) {
      (void)remember_user_message_after_reply(inputs.store, last_user->id, last_user->content, *later);
    } else {
      (void)remember_user_message(inputs.store.connection, last_user->id, last_user->content);
    }
    enrichment.finish_ok();
  }
  return {};
}

}  // namespace

tl::expected<RoundDecision, ChatError> finalise_round(TurnLoopState& state, ResponseStreamState& response) {
  auto rendering = render_response(state, response);
  if (!rendering) return tl::unexpected(std::move(rendering).error());
  if (rendering->repair) return RoundDecision::kNextRound;
  const bool has_calls = !response.function_calls.empty();
  const bool computer_use_route = state.computer_use.computer_use_route;
  AnswerRepair& answer = state.answer;

  if (!has_calls && rendering->visual_error) {
    if (!computer_use_route) {
      answer.text_only_answer = true;
      answer.final_text += response.answer_text;
    }
    const std::string_view tail = computer_use_route ? kVisualRepairHeldTail : kVisualRepairShownTail;
    restart_on_chain(state.request, response.response_id,
                     std::string(kVisualFailedLead) + *rendering->visual_error + std::string(tail));
    return RoundDecision::kNextRound;
  }
  // The response's answer text, with the notice of pictures the answer
  // claims but the model never saw.
  const std::string& answer_text = response.answer_text;
  // The warnings go in front of the whole answer, which may have begun in
  // an earlier round, never in place of this round's part of it.
  std::string warnings;
  if (!has_calls) {
    auto notice = follow_up_notice(state, response);
    if (!notice) return tl::unexpected(std::move(notice).error());
    if (*notice) return RoundDecision::kNextRound;
    if (rendering->deferred_visual) {
      if (auto stored = store_visual(state, *rendering->deferred_visual); !stored) return tl::unexpected(stored.error());
    }
    warnings = visual_verification_gap_notice(state.delivery.tool_state, "");
  }
  if (state.delivery.hold_text_for_document_gate && !answer.repair_round && !(warnings + answer_text).empty() &&
      !(computer_use_route && has_calls)) {
    emit_turn_event(state.inputs.events, text_delta_event(warnings + answer_text));
  }
  if (!computer_use_route || !has_calls) answer.final_text = warnings + answer.final_text + answer_text;
  if (has_calls) return RoundDecision::kToolRound;
  if (auto stored = store_answer(state); !stored) return tl::unexpected(stored.error());
  return RoundDecision::kDone;
}

}  // namespace tarvo::assistant
