#include "assistant/chat/turn_loop/tool_call_delivery.hpp"

#include "assistant/answer/answer_references.hpp"
#include "assistant/chat/browser/browser_call.hpp"
#include "assistant/chat/delivery/delivery_gate.hpp"
#include "assistant/chat/delivery/delivery_tracking.hpp"
#include "assistant/chat/delivery/page_inspection.hpp"
#include "assistant/answer/tool_result_summary.hpp"
#include "assistant/chat/turn_loop/request_state.hpp"
#include "assistant/chat/turn_loop/turn_events.hpp"
#include "assistant/chat/runtime/turn_steps.hpp"
#include "documents/images/model_image_preview.hpp"
#include "documents/images/tool_output_images.hpp"
#include "assistant/model/responses_request.hpp"
#include "documents/timing/task_timing.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "common/files/regular_file.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <utility>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

inline constexpr std::string_view kStageResultProcessing = "tool.result_processing";
inline constexpr std::string_view kStagePrepareImageInput = "tool.prepare_image_input";
inline constexpr std::string_view kInjectionReadFailed = "view_image: failed to read file for injection";
inline constexpr std::string_view kUndecodableImageNext =
    "Viewing it again will not help: do not claim to have inspected it, and tell the user the file is damaged or "
    "in a form that cannot be read.";

void emit(const TurnLoopState& state, json event) {
  if (state.inputs.events) state.inputs.events(std::move(event));
}

const std::string* string_member(const json& value, std::string_view name) {
  return common::json_string_member(value, name);
}

bool member_is_true(const json& value, std::string_view name) {
  const json* member = common::json_member(value, name);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

// Encodes pictures for the model input at the budget the caller has left.
std::optional<documents::EncodedPreview> encode_preview(std::string_view bytes, uint64_t budget, bool full_size) {
  return documents::encode_model_image_preview(bytes, budget, full_size);
}

// The checks of the turn's documents read the result first; the model gets
// a copy without image payloads, the window and the answer's steps a
// summary of that copy. Returns the preview item of rendered pages, if any.
std::optional<json> process_result(TurnLoopState& state, ToolCallRecord& call, json& model_result, json& summary) {
  documents::StageGuard stage = documents::task_timing_stage(kStageResultProcessing, {{"tool", call.name}, {"call_id", call.call_id}});
  DeliveryGate& gate = state.delivery;
  TurnToolState& tools = gate.tool_state;
  answer_reference_block(state.inputs.store.connection, call.name, call.result, call.ok);
  document_inspection_delta(tools, call.name, call.result, call.ok);
  if (call.name != "view_image") track_document_delivery_state(tools, call.name, call.arguments, call.result, call.ok);
  draft_delivery_readiness(tools, call.name, call.result, call.ok);
  std::optional<json> previews =
      prepare_inline_previews(tools, call.name, call.result, call.ok, gate.image_budget, encode_preview);
  page_image_delivery_status(tools, call.name, call.result, call.ok);
  plan_checkpoint_notice(tools, call.name, call.result, call.ok);
  model_result = documents::strip_attached_image_payloads(call.result);
  summary = summarize_tool_result(call.name, model_result);
  if (summary.is_object()) {
    summary["_timing"] = {
        {"started_at_ms", call.started_at_ms}, {"execution_ms", call.execution_ms}, {"parallel", call.parallel}};
  }
  emit(state, tool_call_result_event(call.name, summary));
  json step{{"name", call.name}, {"arguments", call.arguments}, {"result_summary", summary}};
  if (call.sandbox_setup) step["sandbox_setup"] = *call.sandbox_setup;
  record_tool_step(state.request, std::move(step));
  stage.finish_ok();
  return previews;
}

std::string json_text_or_empty_object(const json& value) {
  try {
    return common::write_json(value);
  } catch (const std::exception&) {
    return empty_object_text();
  }
}

json output_item(const ToolCallRecord& call, const json& model_result) {
  if (!call.patch_call) return function_call_output_item(call.name, call.call_id, call.result, model_result);
  return {{"type", "apply_patch_call_output"},
          {"call_id", call.call_id},
          {"status", call.ok ? "completed" : "failed"},
          {"output", json_text_or_empty_object(model_result)}};
}

// The tab a browser call worked in: the one it named, else the one it
// opened (`open_tab` answers with its tab under "tab").
const std::string* worked_tab(const ToolCallRecord& call) {
  if (const std::string* named = string_member(call.arguments, "tab_id")) return named;
  const json* opened = common::json_member(call.result, "tab");
  return opened != nullptr ? string_member(*opened, "id") : nullptr;
}

// What the window shows of a successful browser call: a screenshot it took,
// and the tab the call worked in.
void emit_browser_events(const TurnLoopState& state, const ToolCallRecord& call) {
  const std::string* action = string_member(call.arguments, "action");
  const std::string* argument_tab = string_member(call.arguments, "tab_id");
  const std::string* data_url = string_member(call.result, "data_url");
  if (action != nullptr && *action == "screenshot" && data_url != nullptr && argument_tab != nullptr) {
    emit(state, browser_snapshot_event(*data_url, "chrome", *argument_tab));
  }
  const std::string* tab = worked_tab(call);
  if (tab == nullptr) return;
  static constexpr std::array<std::string_view, 5> kNoPreview = {"close_tab", "list_tabs", "screenshot", "release_tab",
                                                                 "stop_session"};
  if (action != nullptr && std::find(kNoPreview.begin(), kNoPreview.end(), *action) != kNoPreview.end()) return;
  emit(state, browser_preview_requested_event(state.tool_round.session_key.owner_key, *tab));
}

// Attaches the picture file a result asks for to the next model input.
void inject_result_image(TurnLoopState& state, const ToolCallRecord& call) {
  documents::StageGuard stage =
      documents::task_timing_stage(kStagePrepareImageInput, {{"tool", call.name}, {"bytes", result_bytes(call.result)}});
  const std::string* path = string_member(call.result, "path");
  const std::string* media_type = string_member(call.result, "media_type");
  if (path == nullptr || media_type == nullptr) {
    stage.finish_ok();
    return;
  }
  auto file = common::read_regular_file(*path, documents::kMaxPreviewSourceBytes);
  if (!file) {
    stage.finish("read_error", json::object());
    common::logger(kChatLogTarget)->warn("{} path={} error={}", kInjectionReadFailed, *path, file.error().message);
    return;
  }
  DeliveryGate& gate = state.delivery;
  auto preview = documents::make_model_image_preview(*file, gate.image_budget, false);
  if (!preview && preview.error().undecodable) {
    add_input(state.request, {{"role", "user"},
                              {"content", "Image " + *path + " was NOT attached because it cannot be decoded (" +
                                              preview.error().reason + "). " + std::string(kUndecodableImageNext)}});
  } else if (!preview) {
    add_input(state.request,
              {{"role", "user"},
               {"content", "Image " + *path +
                               " was NOT attached because this model round's image budget is full. Call view_image "
                               "in the next round before claiming inspection."}});
  } else {
    gate.image_budget -= std::min(gate.image_budget, preview->byte_count);
    add_input(state.request,
              {{"role", "user"},
               {"content",
                json::array({{{"type", "input_text"},
                              {"text", "Image preview from " + *path +
                                           "; the original full-resolution file remains unchanged for embedding."}},
                             {{"type", "input_image"}, {"image_url", preview->data_url}, {"detail", "high"}}})}});
    record_page_image_delivery(gate.tool_state, call.name, call.arguments, call.result, call.ok, *file);
    emit(state, image_loaded_event(*path));
  }
  stage.finish_ok();
}

}  // namespace

DeliveryGate open_delivery_gate(std::string_view request_text, bool hold_text_for_document_gate) {
  return {.hold_text_for_document_gate = hold_text_for_document_gate,
          .tool_state = new_turn_tool_state(request_text),
          .image_budget = kToolRoundImageBudget};
}

void start_round_deliveries(DeliveryGate& gate) { gate.image_budget = kToolRoundImageBudget; }

std::optional<std::string> take_delivery_notice(DeliveryGate& gate) { return delivery_gate_notice(gate.tool_state); }

json result_bytes(const json& result) {
  const json* bytes = common::json_member(result, "bytes");
  if (bytes == nullptr || !bytes->is_number_integer()) return nullptr;
  if (!bytes->is_number_unsigned() && bytes->get<std::int64_t>() < 0) return nullptr;
  return *bytes;
}

tl::expected<void, ChatError> deliver_tool_result(TurnLoopState& state, ToolCallRecord& call) {
  json model_result;
  json summary;
  std::optional<json> previews = process_result(state, call, model_result, summary);

  const json* recovery = common::json_member(call.result, "recovery");
  if (recovery != nullptr && member_is_true(*recovery, "halt_no_progress")) {
    return tl::unexpected(ChatError::ToolFailed{call.name, std::string(kNoProgressHaltReason)});
  }
  if (call.name == "browser") {
    const std::string* action = string_member(call.arguments, "action");
    if (is_empty_tab_listing(action != nullptr ? std::string_view(*action) : std::string_view(), call.result)) {
      return tl::unexpected(ChatError::BrowserUnavailable{});
    }
  }

  if (delivery_gate_may_reject(state.delivery.tool_state)) state.delivery.hold_text_for_document_gate = true;
  add_input(state.request, output_item(call, model_result));
  if (previews) add_input(state.request, std::move(*previews));
  if (auto injected = documents::inject_image_preview(call.result, state.delivery.image_budget)) {
    add_input(state.request, std::move(*injected));
  }

  if (call.name == "browser" && call.ok) emit_browser_events(state, call);
  if (member_is_true(call.result, "__inject_image")) inject_result_image(state, call);
  if (member_is_true(call.result, "__plan")) {
    if (const json* steps = common::json_member(call.result, "steps"))
      emit(state, plan_event(*steps));
  }
  return {};
}

}  // namespace tarvo::assistant
