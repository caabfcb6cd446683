#include "cua/service/server/service_session.hpp"

namespace tarvo::cua::service {

void reset_app_observation(ServiceSession& session, const AppRecord& record) {
  const auto found = session.app_states.find(app_identity_key(record));
  if (found == session.app_states.end()) return;
  AppObservationState& state = found->second;
  // The numbers stay, so an element seen again keeps its number; the lines
  // go, so the next text is a full listing.
  if (state.memory.observed_pid) state.memory.element_ids.previous_lines.clear();
  state.observed = false;
  state.memory.native.reset();
  state.observation_token.reset();
  state.memory.invalidated = true;
  state.memory.invalidated_at = observation_clock().now();
}

}  // namespace tarvo::cua::service
