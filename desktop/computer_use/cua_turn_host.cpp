/*
 * Runs one chat turn's side of computer use, from the agent's events and questions to the user's
 * answers. The started event claims the shared slots and opens the interface; later events are
 * forwarded only while the run is active. A question is numbered, placed in the pending slot and
 * shown, and the agent's thread then loops on the wake counter until a decision or a cancellation
 * appears. For confirmations the event must come before the wait, since a flag left by the event
 * permits it; application approvals do both steps in one call.
 */
#include "desktop/computer_use/cua_turn_host.hpp"

#include "common/logging/logging.hpp"
#include "cua/client/approvals/app_approval.hpp"
#include "desktop/chat/chat_controller.hpp"
#include "desktop/computer_use/escape_shortcut.hpp"
#include "desktop/startup/log_target.hpp"
#include "memory/app_settings.hpp"

#include <limits>
#include <type_traits>

namespace tarvo::desktop {
namespace {

constexpr std::string_view kApprovalInterrupted = "Computer Use application approval interrupted by abort";
constexpr std::string_view kAwaitingApproval = "Computer Use awaiting application approval";
constexpr std::string_view kApprovalDecision = "Computer Use received application approval decision";
constexpr std::string_view kFocusUnavailable = "Computer Use confirmation focus unavailable";
constexpr std::string_view kRequestNotShown = "Computer Use request not shown outside an active run; denied";

std::shared_ptr<spdlog::logger> log() { return common::logger(kLogTarget); }

// The key depends on the application's id and path, not on its display name, so a new display name
// alone does not lose a stored approval.
std::string approval_setting_key(const cua_client::AppInfo& app) {
  return std::string(kAppAllowSettingPrefix) + cua_client::app_approval_digest({.id = app.id, .path = app.path});
}

std::string_view request_kind(const CuaRequest& request) {
  return std::holds_alternative<CuaAwaitingConfirmation>(request) ? "awaiting_confirmation" : "awaiting_app_approval";
}

}  // namespace

void CuaTurnHost::on_cua_event(const cua_client::CuaTaskEvent& event) {
  if (std::holds_alternative<CuaStarted>(event)) {
    if (auto started = start_run(event); !started) {
      // A failed start cancels the token first, then reports to the chat's own window only; the
      // stream id is added just when the chat has one.
      assistant::chat_cancellation_request(parts_.cancellation);
      nlohmann::ordered_json failure = {{"kind", "error"}, {"message", started.error()}};
      if (parts_.stream_id) failure["stream_id"] = *parts_.stream_id;
      (void)emit_chat_stream_event(parts_.shell, parts_.window_label, failure);
    }
    return;
  }
  if (const auto* confirmation = std::get_if<CuaAwaitingConfirmation>(&event)) {
    // The result is not needed here: a request that was not shown leaves the flag clear, and the
    // later wait then returns false.
    ask(*confirmation);
    return;
  }
  if (const auto* approval = std::get_if<CuaAwaitingAppApproval>(&event)) {
    ask(*approval);
    return;
  }
  {
    // The lock is confined to this block, so the event below is sent without holding the session
    // state.
    auto state = parts_.state->lock();
    if (!state || !(*state)->active || (*state)->ended) return;
  }
  // The end of a run is announced when the turn's interface closes.
  if (std::holds_alternative<CuaDone>(event)) return;
  (void)emit_cua_task_event(parts_.shell, event);
}

tl::expected<void, std::string> CuaTurnHost::start_run(const cua_client::CuaTaskEvent& event) {
  {
    auto state = parts_.state->lock();
    if (!state) return tl::unexpected(state.error().message());
    ComputerUseSessionState& turn = **state;
    if (turn.ended) return tl::unexpected(std::string(kCuaChatEnded));
    // A repeated start succeeds without sending the event again. This must come before the slot
    // check, which would otherwise find this turn's own registration and refuse it as a second
    // run.
    if (turn.active) return {};
    {
      auto slot = parts_.slots.active_turn.lock();
      if (!slot) return tl::unexpected(slot.error().message());
      if ((*slot)->registered) return tl::unexpected(std::string(kCuaRunAlreadyActive));
      (*slot)->cancellation = parts_.cancellation;
      (*slot)->registered = true;
      (*slot)->running = true;
    }
    turn.owns_slot = true;
    turn.active = true;
    {
      // Clears whatever an earlier run left behind, so that an old decision cannot be taken as the
      // answer to this run's first question.
      auto pending = parts_.slots.pending_confirmation.lock();
      if (!pending) return tl::unexpected(pending.error().message());
      (*pending)->pending = false;
      (*pending)->decision = ConfirmationDecision::none;
    }
    turn.escape = register_escape_shortcut(parts_.shell);
    // Only a chat in the search window gets the panel token here, and one that it already holds is
    // kept.
    if (parts_.window_label == kSpotlightLabel && !turn.panel_token) {
      turn.panel_token = show_activity_panel(parts_.shell, parts_.presentation);
    }
    // The run starts only if this call succeeds; otherwise the same text is kept as the turn's
    // final reason and returned as the start's error.
    if (auto panel = main_thread_call_with_timeout(parts_.shell, parts_.presentation); !panel) {
      std::string warning = std::string(kCuaPanelUnavailablePrefix) + panel.error();
      turn.final_reason = warning;
      return tl::unexpected(std::move(warning));
    }
  }
  (void)emit_cua_task_event(parts_.shell, event);
  return {};
}

bool CuaTurnHost::ask(const CuaRequest& request) {
  // Cleared before any early return, so that a failed question cannot leave an older question's
  // flag for the next wait.
  asked_ = false;
  {
    auto state = parts_.state->lock();
    if (!state || !(*state)->active || (*state)->ended) {
      log()->warn("{} kind={}", kRequestNotShown, request_kind(request));
      return false;
    }
  }
  std::optional<std::string> failure;
  std::uint64_t id = 0;
  {
    auto pending = parts_.slots.pending_confirmation.lock();
    if (!pending) {
      failure = kConfirmationLockPoisoned;
    } else if ((*pending)->last_request_id == std::numeric_limits<std::uint64_t>::max()) {
      failure = kConfirmationIdsExhausted;
    } else {
      // The first id is 1. At 18446744073709551615 the branch above refuses rather than wrap to 0
      // and hand out used ids again. The id, the flag and the empty decision are set under one
      // lock, so an answer never meets a half-written request.
      id = ++(*pending)->last_request_id;
      (*pending)->request_id = id;
      (*pending)->pending = true;
      (*pending)->decision = ConfirmationDecision::none;
    }
  }
  if (failure) {
    // Called only after the pending lock is released, because it takes the active-turn slot, which
    // comes earlier in the lock order.
    cancel_active_chat(parts_.slots);
    (void)emit_cua_event(parts_.shell, CuaAborted{*failure});
    return false;
  }
  (void)emit_cua_request(parts_.shell, request, id);
  // A failure to focus is only logged: the request has already been sent and stays pending, so it
  // can still be answered.
  if (auto focused = focus_activity_panel(parts_.shell); !focused) {
    log()->warn("{} error={}", kFocusUnavailable, focused.error());
  }
  asked_ = true;
  return true;
}

std::optional<ConfirmationDecision> CuaTurnHost::wait_for_decision() {
  for (;;) {
    // Noted before the slot is read, so that an answer written in between
    // ends the wait at once.
    const std::uint32_t seen = parts_.slots.wake.value();
    {
      auto pending = parts_.slots.pending_confirmation.lock();
      // A poisoned slot can never carry the answer: the turn is stopped
      // rather than left waiting for good.
      if (!pending) {
        assistant::chat_cancellation_request(parts_.cancellation);
        return std::nullopt;
      }
      // Read under the slot's lock: a denial cancels the turn in the same
      // locked step, so it always ends the wait here, as a cancellation.
      if (parts_.cancellation.is_cancelled()) return std::nullopt;
      // The exchange consumes the decision, so one answer ends only one wait. While it is none,
      // the request stays pending and the loop goes on.
      const ConfirmationDecision decision = std::exchange((*pending)->decision, ConfirmationDecision::none);
      if (decision != ConfirmationDecision::none) {
        (*pending)->pending = false;
        return decision;
      }
    }
    // The result is ignored because a timeout and a wake-up lead to the same re-read of the slot
    // and the token; wake-ups meant for something else just cause another round.
    parts_.slots.wake.wait_changed(seen, std::chrono::steady_clock::now() + kConfirmationWaitStep);
  }
}

bool CuaTurnHost::confirm_action(std::string_view, std::string_view) { return wait_for_confirmation(); }

bool CuaTurnHost::wait_for_confirmation() {
  // The flag is used up here, so a second call without a new event returns false at once instead
  // of waiting for an answer to nothing.
  if (!std::exchange(asked_, false)) return false;
  const auto decision = wait_for_decision();
  return decision && *decision != ConfirmationDecision::denied;
}

bool CuaTurnHost::approve_app(const cua_client::AppInfo& app) {
  return approve_application(app) != ConfirmationDecision::denied;
}

ConfirmationDecision CuaTurnHost::approve_application(const cua_client::AppInfo& app) {
  const std::string key = approval_setting_key(app);
  if (app.allow_persistent_approval) {
    // The store lock ends with this block, before the user is asked, so a long wait does not hold
    // the store. If the lock or the read fails, the code falls through to asking.
    if (auto store = parts_.store.lock()) {
      auto stored = memory::get_app_setting((*store)->connection, key);
      if (stored && *stored == kAppAllowAlways) return ConfirmationDecision::approved_always;
    }
  }
  const bool shown = ask(CuaAwaitingAppApproval{.app_id = app.id,
                                                .display_name = app.display_name,
                                                .risk = std::string(cua_client::app_risk_name(app.risk)),
                                                .warning = app.warning,
                                                .allow_persistent = app.allow_persistent_approval});
  if (!shown) return ConfirmationDecision::denied;
  // The flag set by the question is dropped because this function waits for the answer itself;
  // left set, a later confirmation wait could run without a question of its own.
  asked_ = false;
  log()->info("{} app_id={} display_name={}", kAwaitingApproval, app.id, app.display_name);
  const auto decision = wait_for_decision();
  if (!decision) {
    log()->warn("{} app_id={}", kApprovalInterrupted, app.id);
    return ConfirmationDecision::denied;
  }
  // The decision is logged as its number: 0 denied, 1 approved, 2 approved always.
  log()->info("{} app_id={} decision={}", kApprovalDecision, app.id,
              static_cast<std::underlying_type_t<ConfirmationDecision>>(*decision));
  if (*decision != ConfirmationDecision::approved_always) return *decision;
  // An "always" for an application that may not be approved for good counts as a single approval
  // and is not stored.
  if (!app.allow_persistent_approval) return ConfirmationDecision::approved;
  // The write's result is ignored, so if saving fails the answer still holds for this call, and
  // the user is asked again next time.
  if (auto store = parts_.store.lock()) (void)memory::set_app_setting((*store)->connection, key, kAppAllowAlways);
  return ConfirmationDecision::approved_always;
}

}  // namespace tarvo::desktop
