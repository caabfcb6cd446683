#pragma once

// The records of one chat turn, one per phase that owns it. A record is
// changed only by the functions of its owner's file (named on each record);
// the other phases read it through a const TurnLoopState and, where a phase
// must move another's record on, call the owner's function for it.

#include "assistant/answer/answer_presenter.hpp"
#include "assistant/chat/browser/browser_budget.hpp"
#include "assistant/chat/browser/browser_session.hpp"
#include "assistant/chat/delivery/delivery_state.hpp"
#include "assistant/chat/ppt_resume/presentation_rerequest.hpp"
#include "assistant/chat/recovery/tool_recovery.hpp"
#include "assistant/chat/turn_loop/turn_inputs.hpp"
#include "assistant/model/model_client.hpp"
#include "assistant/model/responses_request.hpp"
#include "assistant/offer/tool_definition.hpp"
#include "assistant/reasoning/reasoning_summary.hpp"
#include "assistant/routing/capability_route.hpp"
#include "assistant/stream/event_stream_reader.hpp"
#include "assistant/stream/stream_timing.hpp"
#include "browser/bridge/browser_readiness.hpp"
#include "cua/client/turn/call_context.hpp"
#include "memory/conversations/message_record.hpp"
#include "memory/learning/context_scrubber.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {

// Bytes of images one tool round may attach to the next model input.
inline constexpr std::uint64_t kToolRoundImageBudget = 1'048'576;

// The context prepared once before the first model round; no later phase
// changes it. Owner: context_preparation.cpp.
struct TurnContext {
  // Older messages with attachments, then the loaded window, oldest first.
  std::vector<memory::Message> messages{};
  // The content of the last user message of `messages`; empty when none.
  std::string request_text{};
  // The conversation summary loaded with the history.
  std::optional<std::string> conversation_summary{};
  ChatCapabilityRoute route{};
  // The context items a continuation without a chain puts before compacted
  // input.
  std::vector<nlohmann::json> context_prefix{};
  // Instructions and developer item of every request; whether the context
  // was compacted is the model rounds' to tell.
  RequestPreamble preamble{};
  ModelClient model_client{};
  // The base URL without its trailing "/", then "/responses".
  std::string request_url{};
  bool browser_ready = false;
  // The instance the preflight found; the browser budget's browser choice.
  std::optional<browser::BrowserInstanceState> browser_instance_state{};
  // The thread's extra roots before the history's attachments replaced
  // them; put back when the turn ends.
  std::vector<std::string> previous_extra_roots{};
};

// What the next model request sends, with the steps and citations the
// answer keeps, and the deck turn's re-request state. They are one record
// because a presentation re-request rebuilds them together. Every phase adds to it; owner: request_state.cpp, whose
// functions are the only ones that change it.
struct TurnRequestState {
  // The `input` of the next request.
  std::vector<nlohmann::json> full_input{};
  std::optional<std::string> previous_response_id{};
  // The executable tools of the turn.
  std::vector<ToolDefinition> turn_tools{};
  // The `tools` of the next request.
  std::vector<nlohmann::json> offered_definitions{};
  // Absent: every offered tool may be called.
  std::optional<std::vector<std::string>> allowed_tools{};
  // Stored as the answer's tool_calls.
  std::vector<nlohmann::json> tool_steps{};
  std::vector<nlohmann::json> citations{};
  // Its base input is the first input of a turn that authors a pptx deck.
  PresentationRetryState presentation_retry{};
};

// What the model rounds so far leave for the next one. Owner:
// model_round.cpp.
struct ModelRounds {
  // Rounds started so far; saturates.
  std::uint64_t iteration = 0;
  // The tools the current round's request offers.
  OfferedTools offer{};
  ReasoningSummaryList reasoning_summaries{};
  // The last response held a compaction item: the next request sends the
  // developer item again.
  bool context_compacted = false;
};

// A tool call announced while its response streams and not finished yet.
struct PendingToolCall {
  std::string name;
  // Bytes of argument deltas so far.
  std::uint64_t argument_bytes = 0;
};

// The stream being read: one model response whose head arrived with a
// success status, dropped when its round ends. Owner: model_round.cpp; the
// finalisation shows its last text through show_rest_of_answer, and the
// tool round ends the dispatch waits of its calls on `stream_timing`.
struct ResponseStreamState {
  ResponseStreamState() = default;
  ResponseStreamState(const ResponseStreamState&) = delete;
  ResponseStreamState& operator=(const ResponseStreamState&) = delete;

  // The reading state of the response; set as soon as the head is in.
  std::optional<ModelResponseStream> stream{};
  // "x-request-id" when every byte is printable ASCII or a tab, else empty.
  std::string request_id{};
  // The id of the first event's response object that names one.
  std::optional<std::string> response_id{};
  // max_output_tokens of the last event that carried it.
  std::optional<std::uint64_t> max_output_tokens{};
  // The visible answer text of this response, in order.
  std::string answer_text{};
  // Carry-over of the <memory-context> filter between pieces of text.
  memory::MemoryContextScrubber filter_buffer{};
  // Raw answer text received, what of it was shown, and the refusal switch.
  AnswerPresenter presentation{structured_answer_renderer()};
  // By output item id.
  std::map<std::string, PendingToolCall> pending_calls{};
  // function_call and apply_patch_call items, in order of completion.
  std::vector<nlohmann::json> function_calls{};
  // Every finished output item; the whole `response.output` once completed.
  std::vector<nlohmann::json> response_output{};
  bool completed = false;
  // "presentation.first_decoded_text" was written for this response.
  bool first_text_marked = false;
  // The response may be chained with previous_response_id.
  bool stored = false;
  // The response's timing log: a call's dispatch wait opens while its item
  // streams and ends when the tool round runs it.
  ModelStreamTiming stream_timing{};
  // The stream broke after a finished presentation call, and the round went
  // on as if it had completed; the tool round must resume on a fresh chain.
  bool sealed_after_disconnect = false;
};

// The tool round's per-turn records of the calls it runs. Owner:
// tool_round.cpp.
struct ToolRoundState {
  // The per-turn lookup and recovery state of tool calls.
  ToolRecoveryState value_maps{};
  BrowserActionBudget limits{};
  // The owner of the conversation's browser and computer-use sessions, with
  // the flag telling that the model used the browser in this turn.
  TurnBrowserSession session_key{};
};

// Computer use: desktop application work, and the context its cua_repl
// calls advance. Owner: tool_round.cpp, which runs those calls.
struct ComputerUse {
  // Desktop application work without a browser.
  bool computer_use_route = false;
  cua_client::CuaCallContext cua_context{};
};

// The delivery gate: what the turn's documents still owe before the answer
// may be delivered, read from every tool result. Owner:
// tool_call_delivery.cpp.
struct DeliveryGate {
  // Answer text is shown only once the round is finished.
  bool hold_text_for_document_gate = false;
  TurnToolState tool_state{};
  // What this tool round may still attach as pictures to the next input.
  std::uint64_t image_budget = kToolRoundImageBudget;
};

// Answer repair: the answer text kept so far, and what the next request
// must repair of it. Owner: answer_finalisation.cpp.
struct AnswerRepair {
  std::string final_text{};
  // The next request repairs the answer: no tool may be called.
  bool repair_round = false;
  // The next request asks for the text-only answer (after a visual repair).
  bool text_only_answer = false;
  // The last answer the delivery gate turned away, and how many times in a
  // row the model gave that same answer.
  std::string rejected_answer{};
  std::uint32_t rejected_repeats = 0;
};

// The turn's working state from context preparation to the stored answer.
// The turn's thread owns all of it; nothing outlives the turn except what it
// stored and the events it already sent.
struct TurnLoopState {
  explicit TurnLoopState(const TurnInputs& turn_inputs)
      : inputs(turn_inputs), started(std::chrono::steady_clock::now()) {}
  TurnLoopState(const TurnLoopState&) = delete;
  TurnLoopState& operator=(const TurnLoopState&) = delete;

  const TurnInputs& inputs;
  // The turn's start, for the elapsed time of its end.
  const std::chrono::steady_clock::time_point started;

  TurnContext context{};
  TurnRequestState request{};
  ModelRounds rounds{};
  ToolRoundState tool_round{};
  ComputerUse computer_use{};
  DeliveryGate delivery{};
  AnswerRepair answer{};
};

}  // namespace tarvo::assistant
