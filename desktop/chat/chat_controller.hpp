#pragma once

// The chat controller: `chat_send` starts one turn of a window's chat and
// resolves when the turn is over; `chat_stop` cancels the window's running
// turn and resolves once the window is free again.
//
// run_chat_send_turn guards the entry (the update work gate, the sign-in
// state, one chat per window), opens the turn's timing log beside the store
// ("logs/task-timing"), records the window's RunningChat in AppState, runs
// the turn body on the blocking pool and tidies up: it ends the turn's
// computer-use interface, removes the record (which releases any chat_stop
// waiting for it), wakes the memory learner, tells every window the history
// changed when the turn succeeded and closes the timing log with the turn's
// outcome ("ok", "error", "cancelled", "rejected_busy" or "aborted"). The
// window follows the turn itself through "tarvo://chat-stream" events, which
// turn preparation sends. `chat_send` answers then, and only then does what
// the turn left for after its reply (the embedding of the user's message).

#include "assistant/context/post_answer_work.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "cua/client/approvals/authorization_host.hpp"
#include "desktop/chat/computer_use_session.hpp"
#include "desktop/commands/chat/chat_args.hpp"
#include "desktop/commands/chat/chat_turn_job.hpp"
#include "desktop/commands/command.hpp"
#include "desktop/computer_use/cua_confirmation.hpp"
#include "documents/timing/task_timing.hpp"
#include "platform/shell/shell.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

class AppState;

inline constexpr std::string_view kChatAlreadyRunning = "A chat is already running in this window";
inline constexpr std::string_view kAccountSignInRequired = "account_sign_in_required";
inline constexpr std::string_view kAccountVerificationRequired = "account_verification_required";
inline constexpr std::string_view kSpotlightLabel = "spotlight";

inline constexpr std::string_view kStagePrepareController = "desktop.prepare_controller";
inline constexpr std::string_view kStageFinishTurn = "desktop.finish_turn";
inline constexpr std::string_view kOutcomeError = "error";
inline constexpr std::string_view kOutcomeCancelled = "cancelled";
inline constexpr std::string_view kOutcomeRejectedBusy = "rejected_busy";

// The success value of `chat_send`.
struct ChatSendResult {
  std::int64_t conversation_id = 0;
  std::string assistant_text;
  std::string model;

  bool operator==(const ChatSendResult&) const = default;
};

// The body's success value carries these three members; the reply writes
// them in this order.
nlohmann::json chat_send_body_value(const ChatSendResult& result);
nlohmann::ordered_json chat_send_reply(const ChatSendResult& result);

// A turn's computer-use session: the invoking window, the turn's token, the
// state shared with the host, the host the turn hands the agent and the
// process's computer-use slots.
struct ComputerUseSession {
  platform::Shell* shell = nullptr;
  std::string window_label;
  assistant::ChatCancellation cancellation;
  SharedComputerUseSessionState state = make_computer_use_session_state();
  cua_client::CuaHostHandle cua_host{};
  ComputerUseSlots* slots = &computer_use_slots();
};

// Makes the turn's computer-use session with its host (a CuaTurnHost on the
// program's store and the process's slots). The session becomes active when
// the agent's run starts.
ComputerUseSession attach_computer_use_host(platform::Shell& shell, std::string_view window_label, AppState& state,
                                            const assistant::ChatCancellation& turn,
                                            const std::optional<std::string>& stream_id);

// Ends the session's user interface once: marks it ended (the host refuses
// further work), and when computer use ran in the turn stops the slot taking
// answers, sends the closing "tarvo://cua" event ("done" with the answer,
// else "failed", or "aborted" when the turn was stopped), hides the activity
// panel, gives the spotlight back, drops the Escape shortcut and frees the
// slot the turn held. Never fails. A run whose turn was stopped through the
// slot ends "Task aborted: stopped"; a poisoned slot ends the run with the
// poisoned-lock text.
inline constexpr std::string_view kCuaTaskAbortedStopped = "Task aborted: stopped";
inline constexpr std::string_view kCuaLifecycleLockPoisoned = "Computer Use lifecycle lock poisoned";
void end_computer_use_session_ui(const ComputerUseSession& session, bool is_error, std::string_view text);

// What the controller reaches outside the desktop: the account and turn
// preparation. The program uses program_chat_services(); tests put their own
// in.
struct ChatServices {
  std::function<bool()> session_verified;
  std::function<bool()> session_present;
  // The account's configured chat model, or why there is none.
  std::function<tl::expected<std::string, std::string>()> chat_model;
  // Called by the turn body under the conversation's gate; its success value
  // is chat_send_body_value() of the turn's result.
  PrepareTurn prepare;
  // For the turn's timing log.
  documents::TaskTimingOptions timing;
};

ChatServices program_chat_services();

// The controller. Runs on the command's async task; the model lookup and
// the turn body run on the blocking pool. With `after_reply` the turn leaves
// there what its window does not wait for; without it, that is done before
// the turn returns.
CommandResult run_chat_send_turn(AppState& state, platform::Shell& shell, std::string_view window_label,
                                 ChatSendArgs args, const ChatServices& services,
                                 assistant::PostAnswerWork* after_reply = nullptr);

// Cancels the window's running chat (only one started with `stream_id`
// when given) and returns once its record is gone; returns at once when
// nothing matches.
tl::expected<void, std::string> stop_chat_stream(AppState& state, std::string_view window_label,
                                                 const std::optional<std::string>& stream_id);

// `chat_send` and `chat_stop`.
void register_chat_send_commands(CommandBodies& bodies, ChatServices services = program_chat_services());

}  // namespace tarvo::desktop
