#pragma once

// The blocking body of one chat turn, run on the blocking-task pool.
//
// The chat controller queues the turn (starting the stage
// "desktop.worker_queue"), builds a ChatTurnJob and hands it to
// run_chat_turn_job on a pool thread. The body makes the turn's timing log
// current on that thread, waits for the conversation's gate and holds it for
// the whole turn, opens the turn's own writer connection and runs the turn
// through `prepare_turn`:
//
//   auto result = run_chat_turn_job(std::move(job), prepare_turn);
//
// It returns prepare_turn's result unchanged, or one of its own error texts:
// "stopped by user", the poisoned-lock text, or the display text of a store
// that could not be opened.

#include "assistant/turn/chat_cancellation.hpp"
#include "desktop/chat/turn_request.hpp"
#include "desktop/store/reader_pool.hpp"
#include "documents/timing/task_timing.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kStoppedByUser = "stopped by user";
inline constexpr std::string_view kStageWorkerQueue = "desktop.worker_queue";
inline constexpr std::string_view kStageConversationGate = "database.conversation_gate";
inline constexpr std::string_view kStageOpenConnection = "database.open_connection";
// Between two attempts at a gate another body holds.
inline constexpr std::chrono::milliseconds kGatePollInterval{25};

// What the body itself reads of a turn. The turn's inputs travel with it to
// prepare_turn, which the body does not look into.
struct ChatTurnJob {
  // Absent when the turn starts a new conversation.
  std::optional<std::int64_t> conversation_id;
  // "desktop.worker_queue", started when the turn was queued.
  documents::StageGuard worker_queue;
  std::shared_ptr<documents::TaskTimingLog> timing_log;
  // The database path and the conversation gates.
  std::shared_ptr<UiReaderPool> database;
  assistant::ChatCancellation cancellation;
  // The turn itself, for prepare_turn; the controller fills it from the same
  // values as the members above.
  TurnRequest request;
};

// The turn's outcome record, or the turn's error text.
using ChatTurnResult = tl::expected<nlohmann::json, std::string>;

// Runs the stored turn on a connection the caller opened and closes
// afterwards. Called while the conversation's gate is held, so it must not
// take that gate itself.
using PrepareTurn = std::function<ChatTurnResult(store::Store& connection, ChatTurnJob& job)>;

// The body. When prepare_turn throws, the exception leaves the body after the
// gate has been marked poisoned and the thread's timing context restored; the
// pool reports it as a failed task.
ChatTurnResult run_chat_turn_job(ChatTurnJob job, const PrepareTurn& prepare_turn);

}  // namespace tarvo::desktop
