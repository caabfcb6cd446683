#include "cua/service/server/service_session.hpp"

namespace tarvo::cua::service {

void reset_app_observation(ServiceSession& session, const AppRecord& record) {
  const auto found = session.app_states.find(app_identity_key(record));
  if (found == session.app_states.end()) return;
  found->second.observed = false;
  found->second.observation_token.reset();
}

}  // namespace tarvo::cua::service
