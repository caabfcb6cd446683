#pragma once

// The desktop side of one chat turn's computer use, as the agent reaches it
// through its authorization host: the task events go to the windows as
// "tarvo://cua", the user is asked to confirm risky steps and to approve
// applications (an "always" answer is kept in the application settings),
// and the turn's stop is read from its cancellation token.
//
// The first "started" event of the turn's run takes the process's
// active-turn slot (only one computer-use run at a time), registers bare
// Escape and puts the activity panel up; a start that fails cancels the turn
// and tells its chat window why.
//
// Lock order: the turn's session state, then the active-turn slot, then the
// pending-confirmation slot; the store is never locked together with a slot.
// Waiting for an answer holds no lock: it sleeps on the slots' wake counter
// for at most 250 ms at a time, so a cancellation that wakes nobody is still
// seen within that time.

#include "assistant/turn/chat_cancellation.hpp"
#include "cua/client/approvals/authorization_host.hpp"
#include "desktop/chat/computer_use_session.hpp"
#include "desktop/computer_use/cua_confirmation.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/window_presentation.hpp"
#include "platform/shell/shell.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kCuaChatEnded = "Computer Use chat has ended";
inline constexpr std::string_view kCuaRunAlreadyActive = "已有一个 Computer Use 会话正在运行，此次重复调用已忽略。";
inline constexpr std::string_view kCuaPanelUnavailablePrefix = "Computer Use activity panel unavailable: ";
inline constexpr std::string_view kConfirmationLockPoisoned = "Confirmation lock poisoned";
inline constexpr std::string_view kConfirmationIdsExhausted = "Confirmation IDs exhausted";
inline constexpr std::string_view kAppAllowSettingPrefix = "computer_use.app_allow.";
inline constexpr std::string_view kAppAllowAlways = "always";
inline constexpr std::chrono::milliseconds kConfirmationWaitStep{250};

struct CuaTurnHostParts {
  platform::Shell& shell;
  // The chat's window ("spotlight" for the search window).
  std::string window_label;
  std::optional<std::string> stream_id;
  // Where lasting application approvals are kept.
  SharedStore store;
  assistant::ChatCancellation cancellation;
  SharedComputerUseSessionState state;
  ComputerUseSlots& slots = computer_use_slots();
  WindowPresentation& presentation = window_presentation();
};

class CuaTurnHost final : public cua_client::CuaAuthorizationHost {
 public:
  explicit CuaTurnHost(CuaTurnHostParts parts) : parts_(std::move(parts)) {}

  // The agent's questions: a confirmation follows the agent's own
  // "awaiting_confirmation" event; an approval builds and sends its event.
  bool confirm_action(std::string_view method, std::string_view reason) override;
  bool approve_app(const cua_client::AppInfo& app) override;
  bool is_stopped() override { return parts_.cancellation.is_cancelled(); }
  void emit_task_event(const cua_client::CuaTaskEvent& event) override { on_cua_event(event); }

  // True when the user allowed the step the last "awaiting_confirmation"
  // event asked about; false when they declined, the turn was cancelled, or
  // that event was never shown (the run had not started or had ended).
  bool wait_for_confirmation();
  // A stored "always" answers at once (when the application may be
  // approved for good); otherwise the user is asked. Denied when the turn is
  // cancelled while waiting or the request was never shown.
  ConfirmationDecision approve_application(const cua_client::AppInfo& app);
  void on_cua_event(const cua_client::CuaTaskEvent& event);

 private:
  // The failure text of a start that must not go on.
  tl::expected<void, std::string> start_run(const cua_client::CuaTaskEvent& event);
  // Shows the request when the run is active and not ended; false when it
  // was dropped or could not be asked.
  bool ask(const CuaRequest& request);
  // Waits for the decision of the asked request; none when the turn was
  // cancelled first.
  std::optional<ConfirmationDecision> wait_for_decision();

  CuaTurnHostParts parts_;
  // The last request this host showed still waits for its answer.
  bool asked_ = false;
};

}  // namespace tarvo::desktop
