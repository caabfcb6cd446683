#pragma once

// The extension instance a browser session's requests went to last, kept
// once its host was verified: later requests of the session go straight to
// it, without listing the hosts, probing their pipes, walking the host's
// process chain again or reading its secret. The host's process handle is
// kept with it, so the entry counts only while that very process runs; the
// pipe's peer is still checked at every connection.

#include "browser/bridge/host_records.hpp"
#include "platform/owned_fd.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarvo::browser {

struct KnownInstance {
  Endpoint endpoint;
  std::string secret;
  std::shared_ptr<const platform::OwnedFd> host;  // the verified host process
};

// The instance remembered under `key`, when its host still runs; an entry
// whose host ended is forgotten.
std::optional<KnownInstance> known_instance(const std::string& key);
void remember_instance(const std::string& key, KnownInstance instance);
void forget_instance(const std::string& key);

}  // namespace tarvo::browser
