#pragma once

// Landlock through its system calls (the headers of this distribution know
// no scoping yet): the ABI the running kernel offers, and the domain that a
// sandboxed command is started in when it shares the host network: it may
// neither connect to abstract Unix sockets (an X server's among them) nor
// signal processes outside its own domain.

#include <tl/expected.hpp>

#include <string>

namespace tarvo::platform {

// Abstract sockets and signals can be scoped from this ABI on.
inline constexpr int kLandlockScopingAbi = 6;

// The kernel's Landlock ABI version; 0 when Landlock is absent or disabled.
int landlock_abi();

// Restricts the calling thread and everything it starts from now on. Safe
// between fork and exec (system calls only); the error is the errno.
tl::expected<void, int> scope_abstract_sockets_and_signals();

}  // namespace tarvo::platform
