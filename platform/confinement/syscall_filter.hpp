#pragma once

// System-call filters handed to bubblewrap ("--seccomp FD"): a BPF program
// in a sealed memory file that bwrap reads to its end and loads just before
// it starts the sandbox's first process.

#include "platform/owned_fd.hpp"

#include <tl/expected.hpp>

#include <string>

namespace tarvo::platform {

// `filter` (a libseccomp context) exported into a sealed memory file named
// `name`, read from its start.
tl::expected<OwnedFd, std::string> sealed_filter_program(void* filter, const char* name);

// The filter of every shell command: EPERM, never a kill, for the calls no
// command needs that reach past the sandbox: the keyrings (keyctl, add_key,
// request_key: the session and user keyrings hold the desktop's secrets),
// typing into a terminal (the TIOCSTI and TIOCLINUX ioctls), userfaultfd,
// perf_event_open, kernel modules and kexec. It covers the machine's other
// system-call tables too (i386 and x32 on x86-64), so a call made through
// them is refused the same way. Each call gives a descriptor of its own,
// read from the start; the program itself is built once per process.
tl::expected<OwnedFd, std::string> command_syscall_filter();

}  // namespace tarvo::platform
