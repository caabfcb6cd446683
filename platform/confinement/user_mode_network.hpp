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
// DNS goes to one address of the namespace's own (kSandboxResolverAddress,
// the one container engines give pasta for it), which pasta forwards to the
// host's first resolver: a resolver on the host's loopback (127.0.0.53 of
// systemd-resolved, a local dnsmasq) is reached as well as any other. The
// sandbox's /etc/resolv.conf names that address, with the host's search
// domains and options.

#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::platform {

inline constexpr const char* kPastaProgram = "/usr/bin/pasta";
inline constexpr const char* kResolverFile = "/etc/resolv.conf";
inline constexpr const char* kSandboxResolverAddress = "169.254.1.1";
// Set to "1", online commands take the namespace road whatever the kernel
// offers; only tests set it, and only a build with tests reads it.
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

// The host's resolver configuration as the namespace has it: its
// "nameserver" lines replaced by kSandboxResolverAddress, the rest kept.
std::string sandbox_resolver_text(std::string_view host);

// That text for this host's /etc/resolv.conf, in an anonymous file open at
// its start (for bwrap to read).
tl::expected<OwnedFd, std::string> sandbox_resolver_file();

}  // namespace tarvo::platform
