/*
 * Runs one chat turn from the session check to its ending, while a StreamRecord gathers the answer
 * text, reasoning and tool activity that stream past on the way to the window. The turn loop works
 * on a bundle of inputs whose event sink both records and forwards each event. An answered turn
 * returns its text directly; a cancelled or failed one is closed from the record, stored as a
 * message and announced to the window. The timing log belongs either to an outer caller or to this
 * driver, and only in the second case is it finished here.
 */
#include "assistant/chat/turn_loop/run_chat_turn.hpp"

#include "account/session.hpp"
#include "assistant/answer/response_format_marker.hpp"
#include "assistant/chat/runtime/stream_recorder.hpp"
#include "assistant/chat/turn_loop/chat_turn_loop.hpp"
#include "assistant/chat/turn_loop/turn_events.hpp"
#include "assistant/reasoning/reasoning_summary.hpp"
#include "assistant/routing/turn_outcome.hpp"
#include "common/files/later_writes.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "documents/timing/task_timing.hpp"
#include "memory/conversations/messages.hpp"

#include <sqlite3.h>

#include <chrono>
#include <utility>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Given by the build: the source tree, and the folder the compiler runs in.
#ifndef TARVO_SOURCE_ROOT
#define TARVO_SOURCE_ROOT ""
#endif
#ifndef TARVO_BUILD_ROOT
#define TARVO_BUILD_ROOT ""
#endif

// The turn's log while the driver owns it: the handle, and the thread's
// previous current log, given back when the log is finished.
struct OwnedTurnLog {
  // The handle is declared before the scope, so on destruction the scope goes first and gives back
  // the previous log while this one still exists.
  documents::TaskTimingHandle handle;
  std::optional<documents::TaskTimingScope> scope;
};

// What the stopped and failed endings share: reasoning still streaming is
// marked interrupted, the reasoning summary and the turn timing item join
// the items. Returns the turn's elapsed milliseconds.
std::uint64_t close_turn_record(StreamRecord& record, std::chrono::steady_clock::time_point started,
                                std::string_view status) {
  for (ReasoningSummaryUpdate& part : record.reasoning) {
    if (part.phase == kReasoningInProgress) part.phase = kReasoningInterrupted;
  }
  // Comes after the loop so that the summary carries the interrupted phase. A turn without
  // reasoning gets no summary item.
  if (!record.reasoning.empty()) record.tool_activity.push_back(reasoning_summary_item_json(record.reasoning));
  const std::uint64_t elapsed = documents::turn_elapsed(started);
  upsert_turn_timing_item(record.tool_activity, elapsed, status);
  return elapsed;
}

tl::expected<ChatTurnReply, ChatError> store_stopped_turn(store::Store& store, std::int64_t conversation_id,
                                                          const std::string& model, const ChatCancellation& turn,
                                                          const TurnEventSink& window, StreamRecord& record,
                                                          std::chrono::steady_clock::time_point started) {
  // Has to run before the items are copied below, because it adds the reasoning summary and timing
  // to record.tool_activity.
  const std::uint64_t elapsed = close_turn_record(record, started, kTurnStatusStopped);
  std::string text = stopped_turn_text(record.answer_text);

  // Works on a copy, so the marks for unconfirmed calls, the cancellation source and the format
  // marker reach the stored message but not the record.
  std::vector<json> items = record.tool_activity;
  mark_tool_call_unconfirmed(items, items.size());
  if (const auto source = turn.first_request()) {
    items.push_back({{"source", {{"file", source_tree_path(source->file)}, {"line", source->line}}},
                     {"type", kCancellationSourceItemType},
                     {"version", 1}});
  }
  ensure_response_format_marker(items);

  auto id = memory::insert_chat_message(store.connection, conversation_id, memory::MessageRole::kAssistant, text,
                                        common::write_json(json(std::move(items))), std::nullopt, std::nullopt);
  // When the insert fails no done event is sent, as that event needs the new message's id; the
  // caller gets a Memory error in place of a reply.
  if (!id) return tl::unexpected(ChatError(ChatError::Memory{id.error().message()}));

  emit_turn_event(window, done_event(text, *id, conversation_id, elapsed, kTurnStatusStopped));
  // A stopped turn counts as a reply, not an error: the caller receives the partial text with the
  // notice.
  return ChatTurnReply{std::move(text), model, conversation_id};
}

// Always returns the turn's own error, even when storing the message fails as well. That second
// failure is only logged, so it does not hide the first.
tl::unexpected<ChatError> store_failed_turn(store::Store& store, std::int64_t conversation_id,
                                            const TurnEventSink& window, StreamRecord& record,
                                            std::chrono::steady_clock::time_point started, ChatError error) {
  const std::uint64_t elapsed = close_turn_record(record, started, kTurnStatusFailed);
  auto stored = persist_failed_turn_message(store.connection, conversation_id, record.answer_text, record.tool_activity, error);
  // The window hears of the failure only when the message was stored, because the event carries
  // the stored text and id.
  if (stored) {
    emit_turn_event(window,
                    turn_failed_event(failure_label(error), stored->text, stored->id, conversation_id, elapsed,
                                      failure_cause(error)));
  } else {
    common::logger(kChatLogTarget)->error("{} conversation_id={}", kFailedAttemptNotStored, conversation_id);
  }
  common::logger(kChatLogTarget)
      ->warn("{} conversation_id={} failure_kind={} cause={}", kChatAttemptFailed, conversation_id,
             chat_failure_code(error), error.detail());
  // The error is moved last, since the event and the log lines above still read it.
  return tl::unexpected(std::move(error));
}

}  // namespace

std::string stopped_turn_text(std::string_view partial_text) {
  std::string text(partial_text);
  text += "\n\n";
  text += kStoppedTurnNotice;
  // Trimming matters when nothing had streamed: the two line feeds would otherwise open the
  // message, and the result is then just the notice. With "Half an answer" the notice follows
  // after an empty line.
  return common::trim_white_space(text);
}

std::optional<std::filesystem::path> turn_logs_folder(const store::Store& store) {
  // SQLite gives null or an empty name for an in-memory or temporary database. Such a store has no
  // folder to put logs beside, so the result is none.
  const char* file = sqlite3_db_filename(store.connection.handle(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent / kTurnLogsFolder;
}

std::string source_tree_path(std::string_view file) {
  // The compiler names a file as it was given on its command line: absolute,
  // or relative to the build folder it ran in.
  if (std::string_view(TARVO_SOURCE_ROOT).empty()) return std::string(file);
  std::filesystem::path path(file);
  if (path.is_relative()) path = std::filesystem::path(TARVO_BUILD_ROOT) / path;
  // With source root /src/app and build root /src/app/build, "../assistant/x.cpp" becomes
  // /src/app/assistant/x.cpp and then "assistant/x.cpp". Normalising first is needed because the
  // comparison is purely textual and would not resolve the "..".
  const std::filesystem::path relative = path.lexically_normal().lexically_relative(TARVO_SOURCE_ROOT);
  // A result that starts with ".." lies outside the tree, as /usr/include/y.h would, and an empty
  // one means the paths cannot be related. Both keep the name as it was given.
  if (relative.empty() || *relative.begin() == "..") return std::string(file);
  return relative.generic_string();
}

tl::expected<ChatTurnReply, ChatError> run_chat_turn(store::Store& store, std::int64_t conversation_id,
                                                     const std::string& model, bool web_search,
                                                     const ChatCancellation& turn, const TurnEventSink& window) {
  return run_chat_turn_with_cua_host(store, conversation_id, model, web_search, turn, window, nullptr);
}

tl::expected<ChatTurnReply, ChatError> run_chat_turn_with_cua_host(store::Store& store, std::int64_t conversation_id,
                                                                   const std::string& model, bool web_search,
                                                                   const ChatCancellation& turn,
                                                                   const TurnEventSink& window,
                                                                   cua_client::CuaHostHandle cua_host) {
  // Taken before the session check so that the elapsed time covers it too; a steady clock is not
  // moved by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  StreamRecord record;
  const StreamSinkContext sink_context{record.answer_text, record.reasoning, record.tool_activity, window};
  // Captures sink_context by reference, so the context and the record have to outlive the loop
  // that uses this sink. The endings below rely on what it recorded.
  const TurnEventSink turn_events = [&sink_context](json event) {
    record_and_emit_stream_event(sink_context, std::move(event));
  };

  // Checked before a log is opened, so a failure here leaves no log to finish. Nothing has
  // streamed yet, and the stored failure is built from an empty record.
  auto session = account::verified_session_client();
  if (!session) {
    return store_failed_turn(store, conversation_id, window, record, started,
                             ChatError(ChatError::BadJson{std::move(session).error()}));
  }

  std::optional<OwnedTurnLog> owned;
  // A log that is already current belongs to an outer caller: it receives this turn's context but
  // is neither replaced nor finished here.
  if (const std::shared_ptr<documents::TaskTimingLog> current = documents::task_timing_current_log()) {
    documents::task_timing_turn_context(*current, conversation_id, model, true);
  } else {
    owned.emplace(OwnedTurnLog{documents::task_timing_open(turn_logs_folder(store), kTurnTimingSource, conversation_id, model),
                               std::nullopt});
    // Made current before the loop starts, so that code looking up the thread's current log during
    // the turn finds this one.
    owned->scope.emplace(documents::task_timing_set_current(owned->handle.log()));
    documents::task_timing_turn_context(*owned->handle.log(), conversation_id, model, true);
  }

  const TurnInputs inputs{.store = store,
                          .conversation_id = conversation_id,
                          .model = model,
                          .web_search = web_search,
                          .session_token = session->token,
                          .base_url = session->base_url,
                          .turn = turn,
                          .events = turn_events,
                          .cua_host = std::move(cua_host)};
  auto outcome = chat_turn_loop(inputs);

  if (owned) {
    // turn.end is written here; the summary's durable write does not hold up
    // the answer, and the program waits for it before it leaves.
    owned->handle.finish(outcome ? documents::kOutcomeOk : chat_failure_code(outcome.error()),
                         [](std::function<void()> write) { common::write_durably_later(std::move(write)); });
    // The scope is closed after finish and before the handle is released, so the thread is not
    // left with a current log whose handle is gone.
    owned->scope.reset();
    owned.reset();
  }

  // A completed answer is returned without storing a message here; only the two endings below do
  // that.
  if (outcome) return ChatTurnReply{std::move(*outcome), model, conversation_id};
  // Cancellation arrives as an error from the loop and has to be picked out before the general
  // failure path, which would store the turn as failed.
  if (outcome.error().is<ChatError::Cancelled>()) {
    return store_stopped_turn(store, conversation_id, model, turn, window, record, started);
  }
  return store_failed_turn(store, conversation_id, window, record, started, std::move(outcome).error());
}

}  // namespace tarvo::assistant
