#pragma once

// The confinement of the computer-use kernel: bubblewrap with every
// namespace it can make, a user namespace required (no network, no other
// process visible, no shared session), no capabilities, only /usr and the
// kernel folder, both read-only, an empty
// environment, the process filter of process_filter.hpp and a 512 MiB data
// limit. bwrap names the sandbox's first process on its info descriptor and
// then waits on its block descriptor before anything runs, so the host can
// check the namespaces before Node.js gets its first instruction. bwrap
// goes on when its block descriptor closes, and the sandbox does not die
// with bwrap before that, so a sandbox given up on is killed through its
// first process before the descriptor closes; should the host die first, a
// watcher in bwrap's own process group, which holds the descriptor open
// too, kills the group, the sandbox's first process still in it. The
// kernel's standard streams are the host's own.

#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::cua::service {

inline constexpr std::string_view kNotConfined = "Kernel worker shares a namespace with the service";
// What Node.js may map for data: its heap, buffers and the C library's.
inline constexpr std::uint64_t kKernelDataLimit = 512ULL << 20;

struct KernelSandbox {
  std::filesystem::path kernel_folder;
  // The program and its arguments, as the program sees them.
  std::vector<std::string> command;
};

// A started sandbox, held before its command runs. Destroying it before
// wait() kills the sandbox.
class ConfinedKernel {
 public:
  ConfinedKernel(pid_t bwrap_pid, pid_t sandbox_pid, platform::OwnedFd sandbox, platform::OwnedFd block,
                 platform::OwnedFd lifeline)
      : bwrap_pid_(bwrap_pid),
        sandbox_pid_(sandbox_pid),
        sandbox_(std::move(sandbox)),
        block_(std::move(block)),
        lifeline_(std::move(lifeline)) {}
  ConfinedKernel(ConfinedKernel&& other) noexcept;
  ConfinedKernel& operator=(ConfinedKernel&&) = delete;
  ConfinedKernel(const ConfinedKernel&) = delete;
  ConfinedKernel& operator=(const ConfinedKernel&) = delete;
  ~ConfinedKernel() { terminate(); }

  // The sandbox's first process, as this process sees it.
  pid_t sandbox_pid() const { return sandbox_pid_; }
  // Lets the command run; false when the sandbox is gone already.
  bool release();
  // Blocks until the sandbox has ended: the command's exit code, or 128 and
  // the signal that ended it.
  tl::expected<int, std::string> wait();
  // Kills the sandbox and bwrap and reaps bwrap; nothing once it has been
  // reaped.
  void terminate() noexcept;

 private:
  pid_t bwrap_pid_ = -1;
  pid_t sandbox_pid_ = -1;
  // A process handle on the sandbox's first process: its pid namespace ends
  // with it.
  platform::OwnedFd sandbox_;
  // Closed after the sandbox is killed.
  platform::OwnedFd block_;
  // The writing end of the watcher's lifeline, beside bwrap in bwrap's
  // process group: once it closes, the watcher kills that group.
  platform::OwnedFd lifeline_;
};

// Fails with the cause when the sandbox cannot be made: bwrap missing or not
// startable, or bwrap ending before it has made the namespaces.
tl::expected<ConfinedKernel, std::string> start_confined_kernel(const KernelSandbox& sandbox);

// The user, network and mount namespaces of `pid` all differ from this
// process's, else kNotConfined; a namespace that cannot be read is the
// system's text.
tl::expected<void, std::string> verify_kernel_namespaces(pid_t pid);

}  // namespace tarvo::cua::service
