#pragma once

// Online commands on kernels whose Landlock cannot scope abstract sockets
// (before ABI 6; Debian 12's 6.1 among them): the command gets a network
// namespace of its own, so that no abstract socket of the host (an X
// server's among them) is in reach, and pasta (from passt) joins that
// namespace and carries its traffic to the outside as ordinary sockets of
// the runner's own account. Inside, the host's default gateway address
// stands for the host itself (pasta's mapping), so the host's loopback
// services stay as reachable as they are for an online command on the
// host's own network; no port is forwarded in either direction otherwise.
// DNS works through the host's resolver configuration, which the sandbox
// sees read-only; a resolver on the host's loopback is not reached.

#include <sys/types.h>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::platform {

inline constexpr const char* kPastaProgram = "/usr/bin/pasta";
// Set to "1", online commands take the namespace road whatever the kernel
// offers; only tests set it.
inline constexpr std::string_view kForceNetworkNamespaceVariable = "TARVO_TEST_SHELL_NETWORK_NAMESPACE";

enum class OnlineRoad {
  kScopedHostNetwork,  // the host's network, abstract sockets closed by Landlock
  kOwnNamespace,       // a network namespace of its own with user-mode networking
};

// The road of online commands here; the choice is logged once a process.
OnlineRoad online_road();

// Starts pasta for the network namespace of `sandbox` (the sandbox's first
// process, held before the command until this returns) and returns once
// the namespace has its default route. pasta ends when `watched` (bwrap)
// ends, and with the calling process.
tl::expected<void, std::string> start_user_mode_network(pid_t sandbox, pid_t watched);

}  // namespace tarvo::platform
