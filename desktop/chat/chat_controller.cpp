/*
 * Runs one chat turn for a window from its arguments to its reply, and lets a separate command
 * stop that turn. The two sides meet in state.running_chats, a map keyed by window label and used
 * under its lock: the turn enters a record before its body starts and erases it once the
 * computer-use interface is closed, while a stop cancels through the record and then waits outside
 * the lock. One cancellation token, made per turn, reaches the record, the job, the host and the
 * session. The body's answer travels as JSON from the blocking pool, becomes a ChatSendResult here
 * and is written out again in a fixed member order.
 */
#include "desktop/chat/chat_controller.hpp"

#include "account/client_config.hpp"
#include "account/session.hpp"
#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "common/concurrency/task_pool.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/chat/prepare_turn.hpp"
#include "desktop/chat/turn_request.hpp"
#include "desktop/computer_use/cua_confirmation.hpp"
#include "desktop/computer_use/cua_turn_guard.hpp"
#include "desktop/computer_use/cua_turn_host.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/window_presentation.hpp"

#include <memory>
#include <utility>

namespace tarvo::desktop {

namespace {

using nlohmann::json;

std::filesystem::path turn_logs_folder(const std::filesystem::path& db_path) {
  std::filesystem::path parent = db_path.parent_path();
  // A bare file name such as "chat.db" has an empty parent path, so the folder is then taken under
  // "."; "data/chat.db" gives a folder under "data".
  if (parent.empty()) parent = ".";
  return parent / assistant::kTurnLogsFolder;
}

// The body's success value as the reply's record; a member it lacks stays
// empty.
ChatSendResult chat_send_result_of(const json& value) {
  ChatSendResult result;
  // A null or other non-object value yields id 0 and empty strings. For an object, value() falls
  // back when a key is missing but throws on an incompatible type, so the types must stay those
  // chat_send_body_value writes.
  if (!value.is_object()) return result;
  result.conversation_id = value.value("conversation_id", std::int64_t{0});
  result.assistant_text = value.value("assistant_text", std::string());
  result.model = value.value("model", std::string());
  return result;
}

}  // namespace

json chat_send_body_value(const ChatSendResult& result) {
  return json{{"conversation_id", result.conversation_id},
              {"assistant_text", result.assistant_text},
              {"model", result.model}};
}

// ordered_json keeps insertion order, so moving these assignments changes the reply's text. Plain
// json sorts its keys and would put assistant_text before conversation_id.
nlohmann::ordered_json chat_send_reply(const ChatSendResult& result) {
  nlohmann::ordered_json reply;
  reply["conversation_id"] = result.conversation_id;
  reply["assistant_text"] = result.assistant_text;
  reply["model"] = result.model;
  return reply;
}

ComputerUseSession attach_computer_use_host(platform::Shell& shell, std::string_view window_label, AppState& state,
                                            const assistant::ChatCancellation& turn,
                                            const std::optional<std::string>& stream_id) {
  ComputerUseSession session{
      .shell = &shell,
      .window_label = std::string(window_label),
      .cancellation = turn,
      .state = make_computer_use_session_state(),
  };
  // Filled in last because the host's parts read the session's other fields. The host gets the
  // same shared state, which is how it learns that end_computer_use_session_ui has marked the
  // session ended.
  session.cua_host = cua_client::share_cua_host(std::make_unique<CuaTurnHost>(CuaTurnHostParts{
      .shell = shell,
      .window_label = session.window_label,
      .stream_id = stream_id,
      .store = state.store,
      .cancellation = turn,
      .state = session.state,
      .slots = *session.slots,
  }));
  return session;
}

void end_computer_use_session_ui(const ComputerUseSession& session, bool is_error, std::string_view text) {
  if (!session.state || session.shell == nullptr) return;
  platform::Shell& shell = *session.shell;
  // This lock is held to the end of the function, and the slot's lock is taken inside it. Code
  // that needs both must take them in the same order.
  auto locked = session.state->lock();
  if (!locked) return;
  ComputerUseSessionState& state = **locked;
  if (state.ended) return;
  // Set before anything is sent, so a second call for the session returns above and the closing
  // event goes out at most once.
  state.ended = true;

  if (!state.active) {
    // No run started, so there is no event to send and no slot to free, but a panel token may
    // still be held. The exchange empties it, so the spotlight is restored once per token.
    if (auto panel = std::exchange(state.panel_token, std::nullopt)) restore_spotlight_after_panel(shell, *panel);
    return;
  }

  // Later sources override earlier ones: the turn's text, then the host's final reason, then a
  // stop through the slot or a poisoned slot. With text "Done.", a final reason left by the host
  // and a cancelled slot, the run ends as an error worded "Task aborted: stopped".
  std::string reason(text);
  // The turn's own cause words its failure; a reason the host left or the
  // stop below says its own.
  std::optional<std::string> cause = std::exchange(state.failure_cause, std::nullopt);
  if (auto left = std::exchange(state.final_reason, std::nullopt)) {
    reason = std::move(*left);
    is_error = true;
    cause.reset();
  }
  // No answer is taken for the run from here on; the turn keeps the slot
  // until it frees it below. A run the user stopped ends with the stop's
  // own wording, whatever text the turn left.
  if (auto slot = session.slots->active_turn.lock()) {
    (*slot)->running = false;
    if ((*slot)->cancellation && (*slot)->cancellation->is_cancelled()) {
      reason = std::string(kCuaTaskAbortedStopped);
      is_error = true;
      cause.reset();
    }
  } else {
    reason = std::string(kCuaLifecycleLockPoisoned);
    is_error = true;
    cause.reset();
  }
  CuaTaskEvent closing = CuaDone{reason};
  if (is_error) {
    // The turn's own token chooses between aborted and failed, whereas the wording above followed
    // the slot's token. Only a failure carries a cause, and it is empty when one of the overrides
    // above replaced the text.
    closing = session.cancellation.is_cancelled() ? CuaTaskEvent(CuaAborted{reason}) : CuaTaskEvent(CuaFailed{reason, std::move(cause)});
  }
  (void)emit_cua_event(shell, std::move(closing));
  (void)hide_activity_panel(shell);
  if (auto panel = std::exchange(state.panel_token, std::nullopt)) restore_spotlight_after_panel(shell, *panel);
  state.escape.reset();
  // A turn that never took the slot must not reset it, since another turn may hold it. The slot's
  // lock from the block above is already released here.
  if (std::exchange(state.owns_slot, false)) reset_computer_use_confirmation(*session.slots);
}

ChatServices program_chat_services() {
  return ChatServices{
      .session_verified = [] { return account::account_session_verified(); },
      .session_present = [] { return account::account_session_present(); },
      .chat_model = [] { return account::configured_chat_model(); },
      .prepare = [](store::Store& connection, ChatTurnJob& job) -> ChatTurnResult {
        // The driver captures its own copy of the host handle, so it does not depend on what
        // prepare_turn does with the request.
        const cua_client::CuaHostHandle host = job.request.cua_host;
        const TurnDriver drive = [host](store::Store& store, std::int64_t conversation_id, const std::string& model,
                                        bool web_search, const assistant::ChatCancellation& turn,
                                        const assistant::TurnEventSink& window) {
          return assistant::run_chat_turn_with_cua_host(store, conversation_id, model, web_search, turn, window, host);
        };
        auto reply = prepare_turn(connection, job.request, drive);
        if (!reply) return tl::unexpected(std::move(reply).error());
        return chat_send_body_value({reply->conversation_id, std::move(reply->text), std::move(reply->model)});
      },
      .timing = {},
  };
}

CommandResult run_chat_send_turn(AppState& state, platform::Shell& shell, std::string_view window_label,
                                 ChatSendArgs args, const ChatServices& services,
                                 assistant::PostAnswerWork* after_reply) {
  // Held until the controller returns, whatever the outcome.
  auto work = work_gate_enter_shared(state.work_gate);
  // Refusals from here down to the model lookup return before the timing log is opened and so
  // leave no entry in it.
  if (!work) return tl::unexpected(std::move(work).error());

  if (!services.session_verified()) {
    return tl::unexpected(
        std::string(services.session_present() ? kAccountVerificationRequired : kAccountSignInRequired));
  }

  auto looked_up = common::blocking_pool().submit([lookup = services.chat_model] { return lookup(); }).join();
  // Two layers can fail: the outer one is the pool job itself, the inner one the model lookup.
  if (!looked_up) return tl::unexpected(std::move(looked_up).error());
  if (!*looked_up) return tl::unexpected(std::move(*looked_up).error());
  const std::string model = std::move(**looked_up);

  // Dropped unfinished, the handle ends the turn "aborted" and every open
  // stage "interrupted".
  documents::TaskTimingHandle timing = documents::task_timing_open(
      turn_logs_folder(state.store.path()), window_label, args.conversation_id, model, services.timing);
  auto preparing = documents::task_timing_stage_start(timing.log(), kStagePrepareController, 0, json::object());

  const assistant::ChatCancellation turn;
  // Released on every way out: a computer-use run still going is cancelled
  // and its interface closed.
  const CuaTurnGuard guard(attach_computer_use_host(shell, window_label, state, turn, args.stream_id));
  // The guard is declared after `timing` and so destroyed before it: an early return closes the
  // computer-use interface while the log is still open.
  const ComputerUseSession& session = guard.session();
  const bool spotlight = window_label == kSpotlightLabel;

  bool busy = false;
  {
    auto chats = state.running_chats.lock();
    if (!chats) return tl::unexpected(chats.error().message());
    // Looking up and inserting under one lock keeps two sends from both finding the window free.
    // If two arrive for "spotlight", the first inserts its record and the second gets busy = true.
    busy = (*chats)->find(window_label) != (*chats)->end();
    if (!busy) (*chats)->emplace(std::string(window_label), RunningChat(args.stream_id, turn));
  }
  if (busy) {
    // The window's running chat is left alone.
    timing.finish(kOutcomeRejectedBusy);
    return tl::unexpected(std::string(kChatAlreadyRunning));
  }
  preparing.finish_ok();
  // Comes after the busy check, so a refused send does not clear the flag under the turn that is
  // running.
  if (spotlight) clear_activity_panel_flag();

  // The attachments, workspace and user text are moved out of `args` here and must not be read
  // afterwards; the ids and flags are copied. The body in turn moves the job's contents out, so
  // the job can run once.
  auto job = std::make_shared<ChatTurnJob>(ChatTurnJob{
      .conversation_id = args.conversation_id,
      .worker_queue = documents::task_timing_stage_start(timing.log(), kStageWorkerQueue, 0, json::object()),
      .timing_log = timing.log(),
      .database = state.ui_readers,
      .cancellation = turn,
      .request =
          TurnRequest{
              .attachment_ids = std::move(args.attachment_ids),
              .conversation_id = args.conversation_id,
              .workspace = std::move(args.workspace),
              .shell = &shell,
              .user_text = std::move(args.user_text),
              .spotlight = spotlight,
              .session_state = session.state,
              .stream_id = args.stream_id,
              .origin_label = std::string(window_label),
              .resume = args.resume,
              .chat_model = model,
              .web_search = args.enable_web_search,
              .cancellation = turn,
              .cua_host = session.cua_host,
          },
  });
  auto joined = common::blocking_pool()
                    .submit([job, prepare = services.prepare, after_reply] {
                      // The job uses `after_reply` and the shell through raw pointers, which holds
                      // because this function waits in join() until the job is over.
                      const assistant::PostAnswerScope later(after_reply);
                      return run_chat_turn_job(std::move(*job), prepare);
                    })
                    .join();
  // Flattens three cases into one: a pool failure, an error from the body, or its JSON value.
  tl::expected<ChatSendResult, std::string> result =
      joined ? (*joined ? tl::expected<ChatSendResult, std::string>(chat_send_result_of(**joined))
                        : tl::unexpected(std::move(*joined).error()))
             : tl::unexpected(std::move(joined).error());
  // A turn stopped in the middle stores what it had and ends like an
  // answered one; for the window it is a stopped turn all the same.
  if (result && turn.is_cancelled()) result = tl::unexpected(std::string(kStoppedByUser));

  auto finishing = documents::task_timing_stage_start(timing.log(), kStageFinishTurn, 0, json::object());
  // Must precede the erase below: a waiting chat_stop is released, and a new send accepted, only
  // once the old interface is closed. The text is a view into `result`, which is not moved from
  // until the last return.
  end_computer_use_session_ui(session, !result, result ? std::string_view(result->assistant_text) : result.error());
  {
    auto chats = state.running_chats.lock();
    // The record stays and the turn's result is lost: the log ends the
    // stage "interrupted" and the turn "aborted".
    if (!chats) return tl::unexpected(chats.error().message());
    // Discarding the record releases every chat_stop waiting for it.
    if (auto found = (*chats)->find(window_label); found != (*chats)->end()) (*chats)->erase(found);
  }
  // Reached after failed and stopped turns too, unlike the history event below.
  state.wake_learner();
  if (result) {
    (void)emit_history_changed(shell, {.conversation_id = result->conversation_id, .origin = std::string(window_label)});
  }
  finishing.finish_ok();
  // The summary's durable write waits until the window has its reply.
  const auto write_later = [after_reply](std::function<void()> write) {
    if (after_reply != nullptr) {
      after_reply->add(std::move(write));
    } else {
      write();
    }
  };
  if (result) {
    timing.finish(documents::kOutcomeOk, write_later);
    return ordered_result(chat_send_reply(*result));
  }
  // The token decides, not the error text: a turn that failed by itself after a stop was requested
  // is logged "cancelled", while the window still gets the failure's own text.
  timing.finish(turn.is_cancelled() ? kOutcomeCancelled : kOutcomeError, write_later);
  return tl::unexpected(std::move(result).error());
}

tl::expected<void, std::string> stop_chat_stream(AppState& state, std::string_view window_label,
                                                 const std::optional<std::string>& stream_id) {
  // Shared, so the signal outlives the record that the turn erases. The wait has to happen after
  // the lock's block ends, because the turn needs that lock to erase the record and release the
  // wait.
  std::shared_ptr<const FinishedSignal> finished;
  {
    auto chats = state.running_chats.lock();
    if (!chats) return tl::unexpected(chats.error().message());
    const auto found = (*chats)->find(window_label);
    if (found != (*chats)->end()) {
      const RunningChat& chat = found->second;
      // A chat started without a stream id matches only a stop without one.
      if (!stream_id || chat.stream_id() == stream_id) {
        // Without a stream id any chat of the window matches; with "a", a chat started as "b" is
        // left running. The signal is taken under the same lock, before the record can go.
        assistant::chat_cancellation_request(chat.cancellation());
        finished = chat.finished();
      }
    }
  }
  if (!finished) return {};
  auto waited = common::blocking_pool()
                    .submit([finished] {
                      finished->wait();
                      return true;
                    })
                    .join();
  if (!waited) return tl::unexpected(std::move(waited).error());
  return {};
}

void register_chat_send_commands(CommandBodies& bodies, ChatServices services) {
  // `services` is captured by value because the handler is called after this function has
  // returned.
  bodies.add_deferred<ChatSendArgs>(
      "chat_send", [services](CommandContext& context, const ChatSendArgs& args, CommandAnswer answer) {
        // Declared outside the turn call so that the work the turn leaves in it survives until the
        // answer is sent.
        assistant::PostAnswerWork after_reply;
        answer(run_chat_send_turn(context.state, context.shell, context.window_label, args, services, &after_reply));
        // Outside the work gate: the window is free, and what a rename or an
        // update waits for is over. Cut short, an episode keeps no vector.
        after_reply.run();
      });
  bodies.add<ChatStopArgs>("chat_stop", [](CommandContext& context, const ChatStopArgs& args) -> CommandResult {
    auto stopped = stop_chat_stream(context.state, context.window_label, args.stream_id);
    if (!stopped) return tl::unexpected(std::move(stopped).error());
    // Null also answers a stop that matched nothing; an error means that the lock or the wait
    // failed.
    return nullptr;
  });
}

}  // namespace tarvo::desktop
