#pragma once

// The system-call filter of the confined kernel: Node.js may start threads
// but no second process. fork, vfork and clone without CLONE_THREAD are
// refused with EPERM; clone3, whose flags live in memory a filter cannot
// read, answers ENOSYS, so the C library falls back to clone for its
// threads, where the flags can be checked. Every other call is allowed.

#include "platform/owned_fd.hpp"

#include <tl/expected.hpp>

#include <string>

namespace tarvo::cua::service {

// The filter as a BPF program in a sealed memory file, read from its start,
// the form bubblewrap's "--seccomp FD" takes.
tl::expected<platform::OwnedFd, std::string> kernel_process_filter();

}  // namespace tarvo::cua::service
