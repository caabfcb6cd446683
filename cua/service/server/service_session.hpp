#pragma once

// The per-connection state of the service, created after the hello and
// handed to every dispatch. The serving thread has it to itself: nothing here
// is locked.

#include "cua/protocol/app_record.hpp"
#include "cua/service/history/action_history.hpp"
#include "cua/service/observation/observation_memory.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarvo::cua::service {

class InputGuardian;

// The identity of the running instance an application is bound to: a
// reused process id never has the same start time.
struct InstanceIdentity {
  std::uint64_t start_time = 0;  // /proc/<pid>/stat field 22, in clock ticks
  std::uint32_t pid = 0;

  bool operator==(const InstanceIdentity&) const = default;
};

struct BoundInstance {
  AppRecord record;
  InstanceIdentity identity;
};

// How screenshot pixels of an application map onto the screen: pixels
// per screen pixel on each axis (never 0 or below) and the window's
// top-left corner. Made on the first input and rewritten before each.
struct InputContext {
  float scale_x = 1;
  float scale_y = 1;
  float origin_x = 0;
  float origin_y = 0;
};

// What an application's last observation left behind.
struct AppObservationState {
  bool observed = false;  // a committed observation is kept in `memory.native`
  std::optional<std::string> observation_token;
  std::uint64_t activity_count_at_observation = 0;
  ObservationMemory memory{};
  std::optional<InputContext> input_context;
};

// The smallest image long edge the service works with.
inline constexpr std::uint32_t kMinImageLongEdge = 256;

struct ServiceSession {
  explicit ServiceSession(std::uint32_t image_long_edge)
      : image_long_edge(image_long_edge < kMinImageLongEdge ? kMinImageLongEdge : image_long_edge) {}

  std::uint32_t image_long_edge;
  // The id of the application resolved by the current request.
  std::optional<std::string> current_app_id;
  // Keyed by app_identity_key().
  std::map<std::string, AppObservationState> app_states;
  // Keyed by the ASCII-lowered path (or id).
  std::map<std::string, BoundInstance> bound_instances;
  // A request's trimmed, lowered identifier to the key of what it resolved.
  std::map<std::string, std::string> aliases;
  // Absent when the connection runs without one (tests of the dispatcher).
  InputGuardian* guardian = nullptr;
  // Absent when the history could not be opened: nothing is recorded then.
  std::optional<ActionHistoryWriter> history;
  // Whether the input desktop can be used: asked again by the operations
  // that check for a lock that came during the request.
  std::function<bool()> desktop_locked = [] { return false; };
};

// Drops what the application's last observation established.
void reset_app_observation(ServiceSession& session, const AppRecord& record);

}  // namespace tarvo::cua::service
