/*
 * Judges the risk of typed input and passes the model's waiting status to the shared host. Risk is
 * found in two steps: input_action_from_params turns loose JSON into a typed action, or none when
 * a member is missing or of the wrong type, and input_action_risk then looks at key chords.
 * Neither step touches the host or its lock; the status update takes the lock and gives up
 * silently when it cannot.
 */
#include "cua/client/approvals/authorization_host.hpp"

#include "common/text/ascii.hpp"
#include "cua/protocol/key_chord.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

// A whole number within the signed 64-bit range, narrowed to 32 bits.
std::optional<std::int32_t> whole(const json& params, const char* name) {
  const auto found = params.find(name);
  if (found == params.end() || !found->is_number()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    // Larger values have no signed 64-bit counterpart and are refused before the cast.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(value));
  }
  if (found->is_number_integer()) return static_cast<std::int32_t>(found->get<std::int64_t>());
  const double value = found->get<double>();
  // Accepts 3.0 but not 3.5. The bounds are -2^63 and 2^63, and the upper one is excluded because
  // it exists as a double but not as a signed 64-bit integer, where the cast would be undefined.
  if (!std::isfinite(value) || std::trunc(value) != value || value < -9223372036854775808.0 ||
      value >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::int64_t>(value));
}

}  // namespace

CuaHostHandle share_cua_host(std::unique_ptr<CuaAuthorizationHost> host) {
  return std::make_shared<common::PoisonMutex<std::unique_ptr<CuaAuthorizationHost>>>(std::move(host));
}

void set_waiting_for_model_status(const CuaHostHandle& host, std::uint8_t state) {
  if (!host) return;
  // A state other than begun or answered is shown as failed, kModelWaitEnded included.
  const CuaActionPhase phase = state == kModelWaitBegun      ? CuaActionPhase::started
                               : state == kModelWaitAnswered ? CuaActionPhase::completed
                                                             : CuaActionPhase::failed;
  try {
    auto guard = host->lock();
    if (!guard || !**guard) return;
    (**guard)->emit_task_event(CuaAction{std::string(kModelWaitAction), std::string(kModelWaitDescription), phase});
  } catch (...) {
    // The host failed while the lock was held; the lock is poisoned now and
    // the status stays as it was.
  }
}

std::optional<InputAction> input_action_from_params(std::string_view kind, const json& params) {
  if (!params.is_object()) return std::nullopt;
  if (kind == "drag") {
    const auto from_x = whole(params, "from_x"), from_y = whole(params, "from_y");
    const auto to_x = whole(params, "to_x"), to_y = whole(params, "to_y");
    // A drag needs all four coordinates; one that is missing or not whole leaves no action.
    if (!from_x || !from_y || !to_x || !to_y) return std::nullopt;
    return DragAction{*from_x, *from_y, *to_x, *to_y};
  }
  if (kind == "type_text") {
    const auto text = params.find("text");
    if (text == params.end() || !text->is_string()) return std::nullopt;
    return TypeAction{text->get<std::string>()};
  }
  if (kind == "press_key") {
    const auto key = params.find("key");
    if (key == params.end() || !key->is_string()) return std::nullopt;
    std::vector<std::string> keys = cua::split_key_chord(key->get_ref<const std::string&>());
    // Keeps the rule that a KeypressAction holds at least one key.
    if (keys.empty()) return std::nullopt;
    return KeypressAction{std::move(keys)};
  }
  return std::nullopt;
}

std::optional<std::string> input_action_risk(const InputAction& action) {
  const auto* press = std::get_if<KeypressAction>(&action);
  if (press == nullptr) return std::nullopt;
  std::vector<std::string> keys;
  for (const std::string& key : press->keys) keys.push_back(common::ascii_lower(key));
  // Compares whole key names, already lowered, wherever they stand in the chord.
  const auto any = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
      return std::find(names.begin(), names.end(), key) != names.end();
    });
  };
  // "super" is what X11 calls the command key: the same chords carry the
  // same risk under either name.
  const bool modifier = any({"cmd", "command", "meta", "super", "ctrl", "control"});
  // The two one-character strings are the ASCII backspace and delete codes, for a key given as its
  // character instead of its name.
  const bool delete_key = any({"backspace", "delete", "\x08", "\x7f"});
  // Tested first, so a chord that also holds q reports the deletion. For example, "Ctrl" with
  // "Backspace" is lowered and matches both lists.
  if (modifier && delete_key) return std::string(kModifierDeleteReason);
  // Control is left out of this list, so control with q needs no confirmation.
  if (any({"cmd", "command", "meta", "super"}) && any({"q"})) return std::string(kQuitReason);
  return std::nullopt;
}

}  // namespace tarvo::cua_client
