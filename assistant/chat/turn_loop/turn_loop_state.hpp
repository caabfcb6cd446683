#pragma once

// The working state of one chat turn, shared by its phases: the context
// prepared once at the start, each model round, each tool round and the
// answer's finalisation. The turn's thread owns all of it; nothing outlives
// the turn except what it stored and the events it already sent.
//
//   const TurnInputs inputs{.store = store, .conversation_id = id, ..., .turn = turn, .events = sink};
//   auto answer = chat_turn_loop(inputs);

#include "assistant/answer/answer_presenter.hpp"
#include "assistant/chat/browser/browser_budget.hpp"
#include "assistant/chat/browser/browser_session.hpp"
#include "assistant/chat/delivery/delivery_state.hpp"
#include "assistant/chat/catalogue/tool_definition.hpp"
#include "assistant/chat/recovery/tool_recovery.hpp"
#include "assistant/model/model_client.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/model/responses_request.hpp"
#include "assistant/reasoning/reasoning_summary.hpp"
#include "assistant/routing/capability_route.hpp"
#include "assistant/stream/event_stream_reader.hpp"
#include "assistant/timing/stream_timing.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "browser/bridge/browser_readiness.hpp"
#include "cua/client/call_context.hpp"
#include "memory/learning/context_scrubber.hpp"
#include "memory/conversations/message_record.hpp"
#include "store/connection.hpp"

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

// What a turn borrows from its caller for the length of the call.
struct TurnInputs {
  // The store handle: its connection serves the turn's thread, its path
  // lets parallel workers open their own connections.
  store::Store& store;
  std::int64_t conversation_id;
  std::string model;
  bool web_search = false;
  std::string session_token;
  // The managed backend's base URL; requests go to it without its trailing
  // "/" followed by "/responses".
  std::string base_url;
  // The turn's token: read at the loop's check points, lent to the model
  // client, the browser and the tools.
  const ChatCancellation& turn;
  // Records every event in the caller's turn record and forwards it to the
  // window.
  const TurnEventSink& events;
};

// A tool call announced while its response streams and not finished yet.
struct PendingToolCall {
  std::string name;
  // Bytes of argument deltas so far.
  std::uint64_t argument_bytes = 0;
};

// One model response whose head arrived with a success status; dropped when
// its round ends.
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
  ModelStreamTiming stream_timing{};
  // The stream broke after a finished presentation call, and the round went
  // on as if it had completed; the tool round must resume on a fresh chain.
  bool sealed_after_disconnect = false;
};

// The turn's working state from context preparation to the stored answer.
struct TurnLoopState {
  explicit TurnLoopState(const TurnInputs& turn_inputs) : inputs(turn_inputs) {}
  TurnLoopState(const TurnLoopState&) = delete;
  TurnLoopState& operator=(const TurnLoopState&) = delete;

  const TurnInputs& inputs;

  // Older messages with attachments, then the loaded window, oldest first.
  std::vector<memory::Message> messages{};
  // The content of the last user message of `messages`; empty when none.
  std::string request_text{};
  ChatCapabilityRoute route{};
  // The `input` of the next request.
  std::vector<nlohmann::json> full_input{};
  // The context items a continuation without a chain puts before compacted
  // input.
  std::vector<nlohmann::json> context_prefix{};
  // A copy of `full_input` taken at setup when a pptx deck was asked for.
  std::optional<std::vector<nlohmann::json>> presentation_base_input{};
  // The executable tools of the turn.
  std::vector<ToolDefinition> turn_tools{};
  // The `tools` of the next request.
  std::vector<nlohmann::json> offered_definitions{};
  // Absent: every offered tool may be called.
  std::optional<std::vector<std::string>> allowed_tools{};
  std::optional<std::string> previous_response_id{};
  ModelClient model_client{};
  RequestPreamble preamble{};
  std::string final_text{};
  // Stored as the answer's tool_calls.
  std::vector<nlohmann::json> tool_steps{};
  std::vector<nlohmann::json> citations{};
  ReasoningSummaryList reasoning_summaries{};
  // Rounds started so far; saturates.
  std::uint64_t iteration = 0;
  std::uint64_t image_budget = kToolRoundImageBudget;
  // Answer text is shown only once the round is finished.
  bool hold_text_for_document_gate = false;
  // Desktop application work without a browser.
  bool computer_use_route = false;
  // The next request repairs the answer: no tool may be called.
  bool repair_round = false;
  // The next request asks for the text-only answer (after a visual repair).
  bool text_only_answer = false;
  bool browser_ready = false;
  // The instance the preflight found; the browser budget's browser choice.
  std::optional<browser::BrowserInstanceState> browser_instance_state{};
  TurnToolState tool_state{};
  // The per-turn lookup and recovery state of tool calls.
  ToolRecoveryState value_maps{};
  BrowserActionBudget limits{};
  cua_client::CuaCallContext cua_context{};
  // The owner of the conversation's browser and computer-use sessions, with
  // the flag telling that the model used the browser in this turn.
  TurnBrowserSession session_key{};
  // The thread's extra roots before the history's attachments replaced
  // them; put back when the turn ends.
  std::vector<std::string> previous_extra_roots{};

  // The base URL without its trailing "/", then "/responses".
  std::string request_url{};
  // The turn's start, for the elapsed time of its end.
  std::chrono::steady_clock::time_point started{};
  // The tools the current round's request offers.
  OfferedTools offer{};
  // The conversation summary loaded with the history.
  std::optional<std::string> conversation_summary{};
};

}  // namespace tarvo::assistant
