#include "desktop/commands/chat/chat_turn_job.hpp"

#include "assistant/context/post_answer_work.hpp"
#include "store/error.hpp"

#include <thread>
#include <utility>

namespace tarvo::desktop {

namespace {

using GateGuard = ConversationGate::Guard;

// Waits for the gate, one attempt without waiting every poll interval, the
// cancellation read before each attempt, and places its guard in `held`.
// The error is the body's result.
tl::expected<void, std::string> wait_for_gate(ConversationGate& gate, const assistant::ChatCancellation& cancellation,
                                              std::optional<GateGuard>& held) {
  for (;;) {
    if (cancellation.is_cancelled()) return tl::unexpected(std::string(kStoppedByUser));
    auto attempt = gate.try_lock();
    if (!attempt) {
      std::this_thread::sleep_for(kGatePollInterval);
      continue;
    }
    // A poisoned gate: the error holds the lock and releases it on return.
    if (!*attempt) return tl::unexpected(attempt->error().message());
    held.emplace(std::move(**attempt));
    return {};
  }
}

ChatTurnResult run_with_current_log(ChatTurnJob& job, const PrepareTurn& prepare_turn) {
  std::shared_ptr<ConversationGate> gate;
  if (job.conversation_id) {
    auto found = job.database->conversation_gates().conversation_gate(*job.conversation_id);
    if (!found) return tl::unexpected(std::move(found.error()));
    gate = std::move(*found);
  }

  auto gate_stage = documents::task_timing_stage(
      kStageConversationGate, nlohmann::json{{"existing_conversation", job.conversation_id.has_value()}});
  std::optional<GateGuard> held;
  if (gate) {
    auto taken = wait_for_gate(*gate, job.cancellation, held);
    if (!taken) {
      gate_stage.finish(documents::kOutcomeInterrupted, nlohmann::json::object());
      return tl::unexpected(std::move(taken.error()));
    }
  }
  gate_stage.finish_ok();

  if (job.cancellation.is_cancelled()) return tl::unexpected(std::string(kStoppedByUser));

  auto open_stage = documents::task_timing_stage(kStageOpenConnection, nlohmann::json::object());
  auto connection = job.database->take_turn_writer();
  if (!connection) {
    open_stage.finish(documents::kOutcomeInterrupted, nlohmann::json::object());
    return tl::unexpected(store::repo_error_display(connection.error()));
  }
  open_stage.finish_ok();

  auto result = prepare_turn(*connection, job);
  // The connection is handed back before the gate opens (declared after it).
  job.database->give_back_turn_writer(std::move(*connection));
  // The write-ahead log is copied into the database once the reply is out.
  if (assistant::PostAnswerWork* later = assistant::post_answer_work()) {
    later->add([database = job.database] { database->checkpoint_if_due(); });
  } else {
    job.database->checkpoint_if_due();
  }
  return result;
}

}  // namespace

ChatTurnResult run_chat_turn_job(ChatTurnJob job, const PrepareTurn& prepare_turn) {
  job.worker_queue.finish_ok();
  { auto released = std::move(job.worker_queue); }

  auto scope = documents::task_timing_set_current(job.timing_log);
  return run_with_current_log(job, prepare_turn);
}

}  // namespace tarvo::desktop
