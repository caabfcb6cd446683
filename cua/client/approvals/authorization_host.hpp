#pragma once

// The desktop program's authorization host for computer use, as the agent
// reaches it: the user's decisions on applications and risky actions, the
// turn's stop, and the task events of the activity panel. The host is
// shared with the windows behind one lock; a holder that failed leaves it
// poisoned, and callers then report "CUA host lock poisoned".
//
//   if (auto reason = input_action_risk(*input_action_from_params("press_key", params))) ...

#include "common/concurrency/poison_mutex.hpp"
#include "cua/client/approvals/app_info.hpp"
#include "cua/client/approvals/task_event.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvo::cua_client {

inline constexpr std::string_view kHostLockPoisoned = "CUA host lock poisoned";
inline constexpr std::string_view kModelWaitAction = "model_response";
inline constexpr std::string_view kModelWaitDescription = "Waiting for the next model response";
inline constexpr std::uint8_t kModelWaitBegun = 0;
inline constexpr std::uint8_t kModelWaitAnswered = 1;
inline constexpr std::uint8_t kModelWaitEnded = 2;

class CuaAuthorizationHost {
 public:
  virtual ~CuaAuthorizationHost() = default;
  // Blocks until the user decides; false when declined or stopped.
  virtual bool confirm_action(std::string_view method, std::string_view reason) = 0;
  // Blocks until the user decides unless a lasting approval applies; false
  // when denied or stopped.
  virtual bool approve_app(const AppInfo& app) = 0;
  virtual bool is_stopped() = 0;
  // Never fails towards the caller.
  virtual void emit_task_event(const CuaTaskEvent& event) = 0;
};

using CuaHostHandle = std::shared_ptr<common::PoisonMutex<std::unique_ptr<CuaAuthorizationHost>>>;

// A handle holding `host`.
CuaHostHandle share_cua_host(std::unique_ptr<CuaAuthorizationHost> host);

// The "model_response" action with the phase of `state` (kModelWait*);
// nothing without a host or behind a poisoned lock.
void set_waiting_for_model_status(const CuaHostHandle& host, std::uint8_t state);

// The typed input actions whose risk is judged before they are sent.
struct DragAction {
  std::int32_t from_x = 0, from_y = 0, to_x = 0, to_y = 0;
};
struct TypeAction {
  std::string text;
};
struct KeypressAction {
  std::vector<std::string> keys;
};
using InputAction = std::variant<DragAction, TypeAction, KeypressAction>;

// "drag" (whole from_x, from_y, to_x, to_y), "type_text" (a string `text`)
// or "press_key" (the keys of a string `key`, at least one); none for
// anything else.
std::optional<InputAction> input_action_from_params(std::string_view kind, const nlohmann::json& params);

inline constexpr std::string_view kModifierDeleteReason = "modifier + delete can move items to trash or delete content";
inline constexpr std::string_view kQuitReason = "Super+Q quits the app and may discard unsaved work";

// Only key chords are risky: a primary modifier with a delete key, or the
// command key (cmd, command, meta or super) with q.
std::optional<std::string> input_action_risk(const InputAction& action);

}  // namespace tarvo::cua_client
